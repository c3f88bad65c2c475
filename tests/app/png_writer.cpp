/*
 * Builds a whole PNG in memory, then writes it out in one go. WriteRgb checks the sizes and calls
 * EncodeRgb, which wraps the filter-marked rows with ZlibStored and frames header, data and end
 * with PutChunk. Adler32 covers the unwrapped rows, while Crc32 covers each chunk's type and data.
 */
#include "tests/app/png_writer.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace pngwriter {

namespace {

void PutBigEndian(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Length, type, data, and the CRC of type and data.
void PutChunk(std::string& out, const char* type, const std::string& data) {
  // The length counts the data alone, though the CRC also takes in the type: IEND goes out with
  // length 0 and a CRC over its four letters.
  PutBigEndian(out, static_cast<std::uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  PutBigEndian(out, Crc32(typed));
}

}  // namespace

std::uint32_t Crc32(const std::string& bytes, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry and exit lets a caller continue a sum: pass the CRC of a first part to get
  // that of both parts joined.
  crc = ~crc;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t Adler32(const std::string& bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::string ZlibStored(const std::string& bytes) {
  std::string out = "\x78\x01";  // deflate, 32 KiB window, no preset dictionary, check bits
  const size_t kMaxBlock = 65535;
  size_t pos = 0;
  // The body runs once even for empty input, giving a last block of length 0. 65536 bytes make two
  // blocks, of 65535 and 1.
  do {
    size_t len = std::min(kMaxBlock, bytes.size() - pos);
    bool last = pos + len == bytes.size();
    out += static_cast<char>(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(~len & 0xFF);
    out += static_cast<char>((~len >> 8) & 0xFF);
    out.append(bytes, pos, len);
    pos += len;
  } while (pos < bytes.size());
  PutBigEndian(out, Adler32(bytes));
  return out;
}

std::string EncodeRgb(int width, int height, const std::vector<std::uint8_t>& rgb) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  PutBigEndian(header, static_cast<std::uint32_t>(width));
  PutBigEndian(header, static_cast<std::uint32_t>(height));
  // The explicit count keeps the zero bytes, at which a plain C string would end.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);
  std::string rows;
  const size_t stride = static_cast<size_t>(width) * 3;
  rows.reserve((stride + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    rows += '\0';  // filter: none
    // Reads without a bounds check: rgb must hold stride * height bytes, which WriteRgb makes sure
    // of first.
    rows.append(reinterpret_cast<const char*>(rgb.data()) + y * stride, stride);
  }
  PutChunk(png, "IDAT", ZlibStored(rows));
  PutChunk(png, "IEND", "");
  return png;
}

bool WriteRgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb) {
  // Tested before the file is opened, so a refused picture leaves an existing file untouched.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3) return false;
  std::ofstream out(path, std::ios::binary);
  std::string png = EncodeRgb(width, height, rgb);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace pngwriter
