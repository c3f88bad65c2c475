// The header list: lines put by name are folded, found again without
// regard to case, and read back unfolded. Whatever the values (printable
// text), no folded line is empty or blank, and the value read back holds the same non-blank characters as the value put.
// Arbitrary lines (any bytes) may stand in the list too.
#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <string>

#include "framework/sysutils.h"
#include "fuzz/fuzz_check.h"
#include "message/header_list.h"

namespace {

std::string NonBlank(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\t') out += c;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  static const char* const kNames[] = {"Subject", "To", "X-Mailer", "Organization", "Received"};
  TIdHeaderList headers;
  std::map<std::string, std::string> put;  // upper-case name -> value
  for (int ops = 0; ops < 16 && data.remaining_bytes() > 0; ++ops) {
    if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
      // A raw line (as read from somewhere): lookups must cope with it.
      headers.Add(data.ConsumeRandomLengthString(100));
      put.clear();
      continue;
    }
    const std::string name = kNames[data.ConsumeIntegralInRange<int>(0, 4)];
    std::string value = data.ConsumeRandomLengthString(400);
    for (char& c : value)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = ' ';
    headers.PutValue(data.ConsumeBool() ? name : UpperCase(name), value);
    put[UpperCase(name)] = value;
  }
  for (const auto& [name, value] : put) {
    const int index = headers.IndexOfHeader(name);
    if (Trim(value).empty()) {
      FUZZ_CHECK(index == -1 || headers.NameAt(index) == name);
      continue;
    }
    FUZZ_CHECK(index >= 0);
    FUZZ_CHECK(NonBlank(headers.ValueAt(index)) == NonBlank(value));
    // The folded lines of this header: none empty, none left with only blanks.
    for (int i = index; i < headers.Count() && (i == index || headers[i][0] == ' ' || headers[i][0] == '\t'); ++i)
      FUZZ_CHECK(!Trim(headers[i]).empty());
  }
  return 0;
}
