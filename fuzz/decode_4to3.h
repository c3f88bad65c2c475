// The small base64-style decoder that the fuzz targets check encoders with,
// written apart from the product's decoders.
#pragma once

#include <string>

#include "fuzz/fuzz_check.h"

// The base64 alphabet, as the standard writes it.
inline const std::string kBase64Table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Decodes groups of four table characters; `fill` pads the last group.
inline std::string Decode4to3(const std::string& text, const std::string& table, char fill) {
  FUZZ_CHECK(text.size() % 4 == 0);
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      std::size_t d = 0;
      if (c == fill && (k >= 2) && i + 4 == text.size()) {
        ++pad;
      } else {
        FUZZ_CHECK(pad == 0);
        d = table.find(c);
        FUZZ_CHECK(d < 64);
      }
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out += static_cast<char>(v >> 16);
    if (pad < 2) out += static_cast<char>((v >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(v & 0xff);
  }
  return out;
}
