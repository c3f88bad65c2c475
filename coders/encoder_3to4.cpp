#include "coders/encoder_3to4.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "coders/date_text.h"
#include "framework/exception.h"

namespace {

std::string MakeUUETable() {
  // Value v maps to character 32 + v, except that 0 gets a backquote in place of the space; 33 to
  // 95 supply the other 63 entries.
  std::string t(1, '`');
  for (int c = 33; c <= 95; ++c) t += static_cast<char>(c);
  return t;
}

}  // namespace

const std::string& Base64CodingTable() {
  static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  return table;
}

const std::string& UUECodingTable() {
  static const std::string table = MakeUUETable();
  return table;
}

const std::string& XXECodingTable() {
  static const std::string table = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return table;
}

void Encode3to4Block(const unsigned char* in, std::size_t size, const char* table, char fill, char* out) {
  std::size_t full = size / 3 * 3;
  for (std::size_t i = 0; i < full; i += 3) {
    unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    out[0] = table[v >> 18];
    out[1] = table[(v >> 12) & 63];
    out[2] = table[(v >> 6) & 63];
    out[3] = table[v & 63];
    out += 4;
  }
  std::size_t rest = size - full;
  if (rest > 0) {
    // Missing bytes count as zero bits, and fill replaces the characters that would hold no data:
    // a lone "a" (0x61) gives the values 24 and 16, so "YQ==" in base64.
    unsigned b1 = in[full];
    unsigned b2 = rest == 2 ? in[full + 1] : 0;
    out[0] = table[b1 >> 2];
    out[1] = table[((b1 & 3) << 4) | (b2 >> 4)];
    out[2] = rest == 2 ? table[(b2 & 15) << 2] : fill;
    out[3] = fill;
  }
}

TCodingPairs::TCodingPairs(const char* table) : table_(table) {
  for (unsigned v = 0; v < 4096; ++v) {
    pairs_[v][0] = table[v >> 6];
    pairs_[v][1] = table[v & 63];
  }
}

void TCodingPairs::EncodeBlock(const unsigned char* in, std::size_t size, char fill, char* out) const {
  std::size_t full = size / 3 * 3;
  std::size_t i = 0;
  // Six bytes at a time, read as one 64-bit word (two bytes past them must
  // be readable) and written as eight characters at once.
  for (; i + 8 <= full; i += 6) {
    std::uint64_t word;
    std::memcpy(&word, in + i, 8);
    const std::uint64_t v = __builtin_bswap64(word) >> 16;
    char chars[8];
    std::memcpy(chars, pairs_[v >> 36], 2);
    std::memcpy(chars + 2, pairs_[(v >> 24) & 4095], 2);
    std::memcpy(chars + 4, pairs_[(v >> 12) & 4095], 2);
    std::memcpy(chars + 6, pairs_[v & 4095], 2);
    std::memcpy(out, chars, 8);
    out += 8;
  }
  for (; i < full; i += 3) {
    unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    std::memcpy(out, pairs_[v >> 12], 2);
    std::memcpy(out + 2, pairs_[v & 4095], 2);
    out += 4;
  }
  if (size > full) Encode3to4Block(in + full, size - full, table_, fill, out);
}

std::string TIdEncoder3to4::EncodeGroup(unsigned char b1, unsigned char b2, unsigned char b3) const {
  const std::string& t = CodingTable();
  std::string r(4, '\0');
  r[0] = t[b1 >> 2];
  r[1] = t[((b1 & 3) << 4) | (b2 >> 4)];
  r[2] = t[((b2 & 15) << 2) | (b3 >> 6)];
  r[3] = t[b3 & 63];
  return r;
}

std::string TIdEncoder3to4::Encode(TStream* source, int byteCount) {
  // Pieces in multiples of 3 can be joined without fill in the middle. kEncodeAll itself leaves a
  // remainder of 1, so it has to be exempted by name.
  if (byteCount != kEncodeAll && byteCount % 3 > 0) throw EIdException("Uneven size in Encode.");
  long long n = source->Size() - source->Position();
  if (byteCount < n) n = byteCount;
  if (n <= 0) return std::string();
  const std::size_t count = static_cast<std::size_t>(n);
  // The result is sized once and filled in place; the input is read in one block.
  std::vector<unsigned char> in(count);
  source->ReadBuffer(in.data(), n);
  std::string result((count + 2) / 3 * 4, '\0');
  Encode3to4Block(in.data(), count, CodingTable().data(), fill_char_, result.data());
  return result;
}

TIdEncoderMIME::TIdEncoderMIME(TComponent* owner) : TIdEncoder3to4(owner) {
  SetCodingTable(Base64CodingTable());
  SetFillChar('=');
}

std::string TIdEncoderUUEBase::Encode(TStream* source, int byteCount) {
  if (byteCount != kEncodeAll && byteCount % 3 > 0) throw EIdException("Uneven size in Encode.");
  long long before = source->Position();
  long long available = source->Size() - before;
  if (byteCount < available) available = byteCount;
  // The length character is a table entry, so a piece can count 63 bytes at
  // most; anything longer would have no length character at all.
  if (available > 63) throw EIdException(Format("A uuencoded piece holds at most 63 bytes, not %lld.", available));
  std::string body = TIdEncoder3to4::Encode(source, byteCount);
  long long consumed = source->Position() - before;
  return CodingTable()[static_cast<std::size_t>(consumed)] + body;
}

TIdEncoderUUE::TIdEncoderUUE(TComponent* owner) : TIdEncoderUUEBase(owner) {
  SetCodingTable(UUECodingTable());
  SetFillChar(UUECodingTable()[0]);
}

TIdEncoderXXE::TIdEncoderXXE(TComponent* owner) : TIdEncoderUUEBase(owner) {
  SetCodingTable(XXECodingTable());
  SetFillChar(XXECodingTable()[0]);
}

std::string EncodeString(TIdEncoder* encoder, const std::string& text) {
  TIdReadMemoryStream stream;
  // The stream borrows the bytes of `text`, which outlives it here because the stream ends with
  // this call.
  stream.SetPointer(text.data(), static_cast<long long>(text.size()));
  return encoder->Encode(&stream, kEncodeAll);
}

std::string EncodeStringWith(TIdEncoderClass encoderClass, const std::string& text) {
  std::unique_ptr<TIdEncoder> encoder = encoderClass();
  return EncodeString(encoder.get(), text);
}
