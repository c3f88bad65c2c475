// Quoted-printable, read back with Python's quopri and binascii.a2b_qp.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "coders/encoder_quoted_printable.h"
#include "framework/streams.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

std::string QP(const std::string& s) { return EncodeStringWith<TIdEncoderQuotedPrintable>(s); }
std::string X(int n) { return std::string(static_cast<size_t>(n), 'x'); }

}  // namespace

TEST(QuotedPrintable, WorkedExamplesAndRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a=b \r\n", "a=3Db=20\r\n"},
      {X(80) + "\r\n", X(72) + "=\r\n" + X(8) + "\r\n"},
      {X(70) + "\r\n", X(70) + "\r\n"},  // CR and LF never cause a soft break
      {"", ""},
      {"\r\n", "\r\n"},
      {"abc", "abc"},
      {"a \tb", "a \tb"},   // blanks not before a line end pass
      {"a\t\n", "a=09\n"},  // tab before LF
      {"a \r", "a=20\r"},   // blank before a lone CR
      {"x \n", "x=20\n"},
      {"=", "=3D"},
      {"?_~<>", "?_~<>"},
      {".abc\r\n", "=2Eabc\r\n"},      // leading dot
      {"a\r\n.b\r\n", "a\r\n.b\r\n"},  // a dot after a hard line end stays
      {"a.b", "a.b"},
      {X(72) + ".", X(72) + "=\r\n=2E"},  // a dot right after a soft break
      {X(72), X(72) + "="},               // a soft break that ends the output keeps its "="
      {std::string("\x00\x08\x0b\x0c\x0e\x1f", 6), "=00=08=0B=0C=0E=1F"},
      {"\x7f\x80\xe9\xff", "=7F=80=E9=FF"},
      {"abc ", "abc "},  // a blank that ends the input has no successor
  };
  for (const auto& c : cases) EXPECT_EQ(QP(c.in), c.out) << '"' << c.in << '"';
}

TEST(QuotedPrintable, SoftBreaksAtExactLengths) {
  // After 72 output characters the line is cut, the "=" making 73; an
  // escape that crosses 71 makes the longest piece, 74 + "=" = 75.
  EXPECT_EQ(QP(X(71)), X(71));
  EXPECT_EQ(QP(X(71) + "\r\n"), X(71) + "\r\n");
  EXPECT_EQ(QP(X(73)), X(72) + "=\r\nx");
  EXPECT_EQ(QP(X(71) + "\xe9" + "y"), X(71) + "=E9=\r\ny");
  std::string long_escapes(200, '\xe9');
  std::string out = QP(long_escapes);
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find("\r\n", start);
    if (end == std::string::npos) end = out.size();
    EXPECT_LE(end - start, 75u);
    start = end + 2;
  }
}

TEST(QuotedPrintable, ByteCountLimitsTheInput) {
  TStringStream stream("abc=def");
  TIdEncoderQuotedPrintable qp;
  EXPECT_EQ(qp.Encode(&stream, 4), "abc=3D");  // any count, no multiple-of-3 rule
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_EQ(qp.Encode(&stream, kEncodeAll), "def");
}

// A blank that ends one 8192-byte read block and is followed by CR LF in the
// next block was written as a bare blank: the encoded line then ended in
// white space, which readers that follow RFC 2045 drop. It is escaped now.
TEST(QuotedPrintable, BlankAtTheEndOfAReadBlockBeforeALineEnd) {
  std::string in = X(8191) + " \r\n";
  std::string out = QP(in);
  EXPECT_NE(out.find("x=20\r\n"), std::string::npos);
  EXPECT_EQ(out.find(" \r\n"), std::string::npos);
  // Not before a line end: unchanged.
  EXPECT_NE(QP(X(8191) + " y").find(" y"), std::string::npos);
}

TEST(QuotedPrintable, ReadsBackWithPython) {
  // Two uses: whole texts, and one line plus CR LF at a time as the message
  // transmission encodes body lines.
  std::mt19937 rng(5);
  std::vector<std::string> inputs;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  inputs.push_back(all);
  inputs.push_back("Za\xbf\xf3\xb3\xe6 g\xea\xb6l\xb1 ja\xbc\xf1.\r\n");  // ISO-8859-2
  for (int n : {70, 71, 72, 73, 74, 75, 76, 77, 143, 144, 145}) {
    inputs.push_back(X(n) + "\r\n");
    inputs.push_back(X(n - 1) + " \r\n");
    inputs.push_back(X(n - 1) + "\xb1\r\n");
    inputs.push_back("." + X(n) + "\r\n");
  }
  for (int k = 0; k < 20; ++k) {
    std::string s;
    int n = static_cast<int>(rng() % 20000);
    for (int i = 0; i < n; ++i) {
      unsigned r = rng() % 100;
      s += r < 60   ? static_cast<char>('a' + rng() % 26)
           : r < 75 ? ' '
           : r < 80 ? '\t'
           : r < 85 ? '.'
           : r < 90 ? '='
                    : static_cast<char>(rng() & 0xFF);
    }
    inputs.push_back(s + "\r\n");
  }
  std::string sep("\0SEP\0", 5);
  std::string payload;
  for (const std::string& in : inputs) payload += QP(in) + sep + in + sep;
  std::string script = R"(
import sys, quopri, binascii
blocks = sys.stdin.buffer.read().split(b'\0SEP\0')
res = []
for i in range(0, len(blocks) - 1, 2):
    enc, orig = blocks[i], blocks[i + 1]
    lines_ok = all(len(l) <= 76 for l in enc.split(b'\r\n'))
    ok = quopri.decodestring(enc) == orig and binascii.a2b_qp(enc) == orig and lines_ok
    res.append('1' if ok else '0')
print(''.join(res))
)";
  std::string result = PeerProcess::RunPython(script, payload);
  EXPECT_EQ(result, std::string(inputs.size(), '1') + "\n");
}
