#include "coders/encoder_quoted_printable.h"

#include <array>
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

void AppendEscape(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  char e[3] = {'=', hex[c >> 4], hex[c & 15]};
  out.append(e, 3);
}

}  // namespace

std::string TIdEncoderQuotedPrintable::Encode(TStream* source, int byteCount) {
  long long left = source->Size() - source->Position();
  if (byteCount < left) left = byteCount;
  std::string out;
  if (left <= 0) return out;
  out.reserve(static_cast<std::size_t>(left) + static_cast<std::size_t>(left) / 8 + 16);

  // One spare byte in front: a blank or tab that ends a block is carried
  // over to the next one, so that its successor decides whether it must be
  // escaped. Written as it stands at a block end, such a blank would end an
  // encoded line and be lost to any reader that drops trailing white space.
  unsigned char buffer[kBlockSize + 1];
  std::size_t carried = 0;
  std::size_t line_start = 0;  // the current output line is out[line_start..]
  while (left > 0) {
    long long want = left < kBlockSize ? left : kBlockSize;
    source->ReadBuffer(buffer + carried, want);
    left -= want;
    std::size_t length = carried + static_cast<std::size_t>(want);
    std::size_t end = length;
    carried = 0;
    if (left > 0 && kClasses[buffer[length - 1]] == kBlank) --end;
    for (std::size_t i = 0; i < end; ++i) {
      unsigned char c = buffer[i];
      switch (kClasses[c]) {
        case kLiteral:
          out += static_cast<char>(c);
          break;
        case kEscape:
          AppendEscape(out, c);
          break;
        case kDot:
          if (out.size() == line_start) out.append("=2E", 3);
          else out += '.';
          break;
        case kBlank:
          if (i + 1 < length && kClasses[buffer[i + 1]] == kLineEnd) AppendEscape(out, c);
          else out += static_cast<char>(c);
          break;
        case kLineEnd:
          out += static_cast<char>(c);
          continue;  // CR and LF never cause a soft line break
      }
      if (out.size() - line_start > kMaxLine) {
        out.append("=\r\n", 3);
        line_start = out.size();
      }
    }
    if (end < length) {
      buffer[0] = buffer[end];
      carried = 1;
    }
  }
  // Lines are joined by CR LF, so a soft break that ends the output leaves
  // its "=" but not the line end.
  if (line_start == out.size()) out.resize(out.size() - 2);
  return out;
}
