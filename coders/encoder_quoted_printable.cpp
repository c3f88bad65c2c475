#include "coders/encoder_quoted_printable.h"

#include <array>
#include <algorithm>
#include <cstring>

namespace {

enum ByteClass : unsigned char { kLiteral, kEscape, kDot, kBlank, kLineEnd };

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    if (c == '=') t[c] = kEscape;
    else if (c == '.') t[c] = kDot;
    else if (c == ' ' || c == '\t') t[c] = kBlank;
    else if (c == '\r' || c == '\n') t[c] = kLineEnd;
    else if (c >= 33 && c <= 126) t[c] = kLiteral;
    else t[c] = kEscape;
  }
  return t;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

constexpr int kBlockSize = 8192;
constexpr std::size_t kMaxLine = 71;

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string TIdEncoderQuotedPrintable::Encode(TStream* source, int byteCount) {
  long long left = source->Size() - source->Position();
  if (byteCount < left) left = byteCount;
  std::string out;
  if (left <= 0) return out;
  // The output is written in place into a buffer sized for text (a quarter
  // more than the input) and grown when escapes need more; the finished
  // lines are the buffer's content joined by CR LF, as a list would give.
  out.resize(static_cast<std::size_t>(left) + static_cast<std::size_t>(left) / 4 + 64);
  std::size_t o = 0;           // bytes written
  std::size_t line_start = 0;  // the current output line is out[line_start, o)

  // One spare byte in front: a blank or tab that ends a block is carried
  // over to the next one, so that its successor decides whether it must be
  // escaped. Written as it stands at a block end, such a blank would end an
  // encoded line and be lost to any reader that drops trailing white space.
  unsigned char buffer[kBlockSize + 1];
  std::size_t carried = 0;
  while (left > 0) {
    long long want = left < kBlockSize ? left : kBlockSize;
    source->ReadBuffer(buffer + carried, want);
    left -= want;
    std::size_t length = carried + static_cast<std::size_t>(want);
    std::size_t end = length;
    carried = 0;
    if (left > 0 && kClasses[buffer[length - 1]] == kBlank) --end;
    // At most three characters per byte and a soft break per 24 bytes.
    std::size_t need = o + end * 3 + (end / 24 + 2) * 3;
    if (need > out.size()) out.resize(std::max(need, out.size() + out.size() / 2));
    char* p = out.data();
    for (std::size_t i = 0; i < end; ++i) {
      unsigned char c = buffer[i];
      switch (kClasses[c]) {
        case kLiteral: p[o++] = static_cast<char>(c); break;
        case kDot:
          if (o == line_start) {
            p[o++] = '=';
            p[o++] = '2';
            p[o++] = 'E';
          } else {
            p[o++] = '.';
          }
          break;
        case kBlank:
          if (i + 1 < length && kClasses[buffer[i + 1]] == kLineEnd) {
            p[o++] = '=';
            p[o++] = kHex[c >> 4];
            p[o++] = kHex[c & 15];
          } else {
            p[o++] = static_cast<char>(c);
          }
          break;
        case kLineEnd: p[o++] = static_cast<char>(c); continue;  // CR and LF never cause a soft line break
        default:                                                 // kEscape
          p[o++] = '=';
          p[o++] = kHex[c >> 4];
          p[o++] = kHex[c & 15];
          break;
      }
      if (o - line_start > kMaxLine) {
        p[o++] = '=';
        p[o++] = '\r';
        p[o++] = '\n';
        line_start = o;
      }
    }
    if (end < length) {
      buffer[0] = buffer[end];
      carried = 1;
    }
  }
  // A soft break that ends the output keeps its "=" but not the line end.
  if (line_start == o) o -= 2;
  out.resize(o);
  return out;
}
