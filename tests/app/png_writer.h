// A small PNG writer for the pictures the window tests leave for a person
// to look at: 8-bit RGB, no filtering, the image data in stored (not
// compressed) deflate blocks, so it needs no compression library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pngwriter {

// CRC-32 as PNG chunks carry it (ISO 3309, reflected, polynomial 0xEDB88320).
std::uint32_t Crc32(const std::string& bytes, std::uint32_t crc = 0);
// Adler-32 as a zlib stream ends with it.
std::uint32_t Adler32(const std::string& bytes);
// A zlib stream holding `bytes` in stored blocks.
std::string ZlibStored(const std::string& bytes);

// The PNG file of a `width` x `height` picture given as rows of RGB bytes,
// top row first (3 * width bytes a row).
std::string EncodeRgb(int width, int height, const std::vector<std::uint8_t>& rgb);
bool WriteRgb(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);

}  // namespace pngwriter
