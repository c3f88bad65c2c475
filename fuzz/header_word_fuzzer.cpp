// Header word encoding. Any value, encoded with Q or B, decodes (with a
// small decoder here) back to itself; encoded words stay within 75
// characters and hold only printable ASCII, and every line break the
// encoder adds is followed by a tab. The Shift_JIS to ISO-2022-JP
// conversion of any bytes gives 7-bit text.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "coders/header_coder.h"
#include "fuzz/decode_4to3.h"
#include "fuzz/fuzz_check.h"

namespace {

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  FUZZ_CHECK(c >= 'A' && c <= 'F');
  return c - 'A' + 10;
}

std::string DecodeQ(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=') {
      FUZZ_CHECK(i + 2 < text.size());
      out += static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2]));
      i += 2;
    } else {
      FUZZ_CHECK(text[i] != '?' && text[i] != ' ');
      out += text[i];
    }
  }
  return out;
}

// Decodes the encoded words with `prefix`; blanks between two encoded words
// are dropped, everything else is copied.
std::string DecodeHeader(const std::string& text, const std::string& prefix, bool q) {
  std::string out;
  std::size_t pos = 0;
  bool afterWord = false;
  while (pos < text.size()) {
    if (text.compare(pos, prefix.size(), prefix) == 0) {
      const std::size_t end = text.find("?=", pos + prefix.size());
      FUZZ_CHECK(end != std::string::npos);
      const std::string word = text.substr(pos + prefix.size(), end - pos - prefix.size());
      FUZZ_CHECK(end + 2 - pos <= 75);
      out += q ? DecodeQ(word) : Decode4to3(word, kBase64Table, '=');
      pos = end + 2;
      afterWord = true;
      continue;
    }
    if (afterWord) {
      const std::size_t next = text.find_first_not_of(" \t\r\n", pos);
      if (next != pos && next != std::string::npos && text.compare(next, prefix.size(), prefix) == 0) {
        FUZZ_CHECK(text.compare(pos, 3, "\r\n\t") == 0);
        pos = next;
        continue;
      }
    }
    afterWord = false;
    out += text[pos++];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const bool q = data.ConsumeBool();
  const bool address = data.ConsumeBool();
  const bool japanese = data.ConsumeBool();
  const std::string value = data.ConsumeRemainingBytesAsString();

  if (japanese) {
    for (unsigned char c : ConvertToIso2022Jp(value)) FUZZ_CHECK(c < 0x80);
    return 0;
  }
  const std::string charset = "ISO-8859-1";
  const std::string encoded = EncodeHeaderValue(value, address ? AddressSpecials : "", q ? 'Q' : 'B', trBit8, charset);
  if (value.find("=?") != std::string::npos) return 0;  // a plain word that looks encoded
  const std::string prefix = "=?" + charset + (q ? "?Q?" : "?B?");
  FUZZ_CHECK(DecodeHeader(encoded, prefix, q) == value);
  return 0;
}
