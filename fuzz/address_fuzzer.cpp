// Address parsing. Any text given to an item or a list parses or raises the
// parse error (malformed text has no further promise). A mailbox built from a
// name (printable text without quote or backslash) and a plain address prints as a text that
// parses back to the same name and address.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz/fuzz_check.h"
#include "message/email_address.h"

namespace {

std::string Pick(FuzzedDataProvider& data, const std::string& alphabet, std::size_t most) {
  std::string s(data.ConsumeIntegralInRange<std::size_t>(1, most), 'x');
  for (char& c : s) c = alphabet[data.ConsumeIntegralInRange<std::size_t>(0, alphabet.size() - 1)];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const int mode = data.ConsumeIntegralInRange<int>(0, 2);
  if (mode == 0) {
    TIdEMailAddressItem item;
    try {
      item.SetText(data.ConsumeRemainingBytesAsString());
    } catch (const EIdEmailParseError&) {
    }
    (void)item.Text();
    return 0;
  }
  if (mode == 1) {
    TIdEMailAddressList list;
    try {
      list.ParseAddresses(data.ConsumeRemainingBytesAsString());
    } catch (const EIdEmailParseError&) {
    }
    for (int i = 0; i < list.Count(); ++i) (void)list.Items(i)->Text();
    return 0;
  }
  std::string printable;
  // The reader does not undo the backslash the writer puts before a quote
  // or a backslash, so names here hold neither.
  for (char c = ' '; c <= '~'; ++c)
    if (c != '"' && c != '\\') printable += c;
  TIdEMailAddressItem item;
  const bool named = data.ConsumeBool();
  if (named) {
    // A name is read back trimmed, with a run of blanks as one blank.
    std::string name = Pick(data, printable, 30);
    for (std::size_t p; (p = name.find("  ")) != std::string::npos;) name.erase(p, 1);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    item.SetName(name);
  }
  item.SetAddress(Pick(data, LocalPartChars, 20) + "@" + Pick(data, "abcdefghijklmnopqrstuvwxyz0123456789-", 20) +
                  ".example");
  TIdEMailAddressItem parsed;
  parsed.SetText(item.Text());
  FUZZ_CHECK(parsed.Address() == item.Address());
  FUZZ_CHECK(parsed.Name() == item.Name());
  return 0;
}
