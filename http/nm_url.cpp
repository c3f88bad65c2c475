/*
 * Builds the result in a separate string, so that UrlEncode can still hand back the untouched
 * input when encoding throws.
 */
#include "http/nm_url.h"

#include <exception>

namespace {

std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up index the table within 0 to 15: 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if (c == ' ') {
      out += '+';
    } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string TNMURL::UrlEncode(const std::string& text) {
  try {
    return Encode(text);
  } catch (const std::exception& e) {
    if (OnError) OnError(this, "Error during encode", e.what());
    return text;
  }
}
