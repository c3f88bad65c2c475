// HostNameToAscii over libidn2.
#include <idn2.h>

#include "platform/idna.h"

namespace platform {

bool HostNameToAscii(const std::string& name, std::string& ascii, std::string& problem) {
  bool plain = true;
  // In UTF-8, a character outside ASCII has only bytes of 0x80 and above.
  for (unsigned char c : name) plain = plain && c < 0x80;
  if (plain) {
    ascii = name;
    return true;
  }
  char* converted = nullptr;
  const int rc = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    problem = idn2_strerror(rc);
    return false;
  }
  // Copied first, because the buffer belongs to libidn2 and is freed on the next line.
  ascii = converted;
  idn2_free(converted);
  return true;
}

}  // namespace platform
