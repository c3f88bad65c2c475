// Host names in other scripts as DNS writes them: each label in its
// ASCII form (the A-label, "xn--..."), IDNA 2008 with the mapping of
// Unicode's UTS #46 (non-transitional), so "Żółw.Example" becomes
// "xn--w-uga1v8h.example". libidn2 on Linux, the system's IdnToAscii on
// Windows.
#pragma once

#include <string>

namespace platform {

// `name` (UTF-8) as its ASCII form into `ascii`; an ASCII name is given back
// as it is. False, with the reason in `problem`, when it has no such form
// (a character IDNA does not allow, text that is not UTF-8).
bool HostNameToAscii(const std::string& name, std::string& ascii, std::string& problem);

}  // namespace platform
