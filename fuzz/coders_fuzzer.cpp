// Encode and decode round trips of the mail encoders, each decoded with a
// small independent decoder here: base64, uuencode and xxencode (the 3-to-4
// coders and the part encoders that cut their lines), quoted-printable, and
// the HTTP client's Basic credentials encoder. Besides the round trip: only
// the coder's alphabet, and lines within their length.
#include <fuzzer/FuzzedDataProvider.h>

#include <memory>
#include <string>

#include "coders/encoder_3to4.h"
#include "coders/encoder_quoted_printable.h"
#include "coders/message_encoder.h"
#include "framework/streams.h"
#include "fuzz/decode_4to3.h"
#include "fuzz/fuzz_check.h"
#include "http/nm_uu_processor.h"

namespace {

// One uuencode/xxencode line: the length character, then whole groups (the
// last one filled with table characters for zero bits).
std::string DecodeCountedLine(const std::string& line, const std::string& table) {
  FUZZ_CHECK(!line.empty());
  const std::size_t count = table.find(line[0]);
  FUZZ_CHECK(count < 64);
  const std::string body = line.substr(1);
  FUZZ_CHECK(body.size() == (count + 2) / 3 * 4);
  std::string out;
  for (std::size_t i = 0; i < body.size(); i += 4) {
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t d = table.find(body[i + k]);
      FUZZ_CHECK(d < 64);
      v = (v << 6) | static_cast<unsigned>(d);
    }
    out += static_cast<char>(v >> 16);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
  }
  out.resize(count);
  return out;
}

std::string EncodePart(TIdMessageEncoder& encoder, const std::string& input) {
  TMemoryStream source;
  source.WriteString(input);
  TMemoryStream destination;
  encoder.Encode(&source, &destination);
  return destination.DataString();
}

// Splits at CR LF; every line must end with one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    FUZZ_CHECK(end != std::string::npos);
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  FUZZ_CHECK(c >= 'A' && c <= 'F');
  return c - 'A' + 10;
}

void CheckQuotedPrintable(const std::string& input) {
  const std::string encoded = EncodeStringWith<TIdEncoderQuotedPrintable>(input);
  std::string decoded;
  std::size_t column = 0;
  bool afterSoftBreak = true;  // the start counts as one
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '\r' || c == '\n') {
      column = 0;
      decoded += c;
      afterSoftBreak = false;
      continue;
    }
    // Only printable characters; lines within 76; a dot that starts the
    // output or follows a soft break is escaped (the encoder is given one
    // line at a time, so that is where its lines start).
    FUZZ_CHECK((c >= 33 && c <= 126) || c == ' ' || c == '\t');
    FUZZ_CHECK(!(c == '.' && afterSoftBreak));
    afterSoftBreak = false;
    if (c != '=') {
      FUZZ_CHECK(++column <= 76);
      decoded += c;
      continue;
    }
    if (i + 1 == encoded.size()) break;  // a soft break that ends the output
    if (encoded.compare(i + 1, 2, "\r\n") == 0) {
      FUZZ_CHECK(++column <= 76);
      i += 2;
      column = 0;
      afterSoftBreak = true;
      continue;
    }
    FUZZ_CHECK(i + 2 < encoded.size());
    decoded += static_cast<char>(Hex(encoded[i + 1]) * 16 + Hex(encoded[i + 2]));
    i += 2;
    column += 3;
    FUZZ_CHECK(column <= 76);
  }
  FUZZ_CHECK(decoded == input);
  // A blank or tab is never left at the end of a line.
  for (std::size_t p = encoded.find_first_of("\r\n"); p != std::string::npos; p = encoded.find_first_of("\r\n", p + 1))
    FUZZ_CHECK(p == 0 || (encoded[p - 1] != ' ' && encoded[p - 1] != '\t'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const int mode = data.ConsumeIntegralInRange<int>(0, 7);
  const std::string input = data.ConsumeRemainingBytesAsString();
  switch (mode) {
    case 0: {
      const std::string encoded = EncodeStringWith<TIdEncoderMIME>(input);
      FUZZ_CHECK(encoded.size() == (input.size() + 2) / 3 * 4);
      FUZZ_CHECK(Decode4to3(encoded, kBase64Table, '=') == input);
      break;
    }
    case 1:
    case 2: {
      const std::string& table = mode == 1 ? UUECodingTable() : XXECodingTable();
      const std::string piece = input.substr(0, 63);
      const std::string encoded =
          mode == 1 ? EncodeStringWith<TIdEncoderUUE>(piece) : EncodeStringWith<TIdEncoderXXE>(piece);
      FUZZ_CHECK(DecodeCountedLine(encoded, table) == piece);
      break;
    }
    case 3: CheckQuotedPrintable(input); break;
    case 4: {
      TIdMessageEncoderMIME encoder;
      std::string joined;
      std::vector<std::string> lines = Lines(EncodePart(encoder, input));
      for (std::size_t i = 0; i < lines.size(); ++i) {
        FUZZ_CHECK(lines[i].size() == 76 || (i + 1 == lines.size() && !lines[i].empty() && lines[i].size() < 76));
        joined += lines[i];
      }
      FUZZ_CHECK(Decode4to3(joined, kBase64Table, '=') == input);
      break;
    }
    case 5:
    case 6: {
      std::unique_ptr<TIdMessageEncoder> encoder;
      if (mode == 5) encoder = std::make_unique<TIdMessageEncoderUUE>();
      else encoder = std::make_unique<TIdMessageEncoderXXE>();
      encoder->SetFilename("quote.txt");
      const std::string& table = mode == 5 ? UUECodingTable() : XXECodingTable();
      std::vector<std::string> lines = Lines(EncodePart(*encoder, input));
      FUZZ_CHECK(lines.size() >= 3 && lines.front() == "begin 660 quote.txt" && lines.back() == "end");
      FUZZ_CHECK(lines[lines.size() - 2].size() == 1);  // the fill character
      std::string decoded;
      for (std::size_t i = 1; i + 2 < lines.size(); ++i) {
        std::string piece = DecodeCountedLine(lines[i], table);
        FUZZ_CHECK(piece.size() == 45 || i + 3 == lines.size());
        decoded += piece;
      }
      FUZZ_CHECK(decoded == input);
      break;
    }
    case 7: {
      TStringStream in(input);
      TStringStream out;
      TNMUUProcessor encoder(nullptr);
      encoder.SetMethod(uuMime);
      encoder.SetInputStream(&in);
      encoder.SetOutputStream(&out);
      encoder.EncodeStream();
      std::string joined;
      for (const std::string& line : Lines(out.DataString())) {
        FUZZ_CHECK(line.size() <= 60);
        joined += line;
      }
      FUZZ_CHECK(Decode4to3(joined, kBase64Table, '=') == input);
      break;
    }
  }
  return 0;
}
