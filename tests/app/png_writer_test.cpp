// The PNG writer of the window pictures: its checksums against their
// published check values, and the stored-block stream's framing.
#include "tests/app/png_writer.h"

#include <gtest/gtest.h>

namespace {

TEST(PngWriter, ChecksumsAndStoredBlocks) {
  EXPECT_EQ(pngwriter::Crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(pngwriter::Crc32("IEND"), 0xAE426082u);  // the chunk every PNG ends with
  EXPECT_EQ(pngwriter::Adler32("Wikipedia"), 0x11E60398u);
  EXPECT_EQ(pngwriter::Adler32(""), 1u);

  // Zero, one and two blocks: each stored block holds at most 65535 bytes,
  // its length and the length's complement in little-endian order.
  struct Case {
    size_t size, blocks;
  } cases[] = {{0, 1}, {5, 1}, {65535, 1}, {65536, 2}, {200000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string data(c.size, 'x');
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<char>(i * 7);
    std::string z = pngwriter::ZlibStored(data);
    ASSERT_EQ(z.size(), 2 + 5 * c.blocks + c.size + 4);
    EXPECT_EQ((static_cast<unsigned char>(z[0]) * 256 + static_cast<unsigned char>(z[1])) % 31, 0);
    std::string back;
    size_t pos = 2;
    for (size_t b = 0; b < c.blocks; ++b) {
      EXPECT_EQ(z[pos], b + 1 == c.blocks ? 1 : 0);
      size_t len = static_cast<unsigned char>(z[pos + 1]) | static_cast<unsigned char>(z[pos + 2]) << 8;
      size_t nlen = static_cast<unsigned char>(z[pos + 3]) | static_cast<unsigned char>(z[pos + 4]) << 8;
      EXPECT_EQ(len ^ nlen, 0xFFFFu);
      back += z.substr(pos + 5, len);
      pos += 5 + len;
    }
    EXPECT_EQ(back, data);
    std::uint32_t adler = pngwriter::Adler32(data);
    EXPECT_EQ(z.substr(pos), std::string({static_cast<char>(adler >> 24), static_cast<char>(adler >> 16),
                                          static_cast<char>(adler >> 8), static_cast<char>(adler)}));
  }
}

}  // namespace
