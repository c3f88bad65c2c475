// Base64, uuencode and xxencode line encoders, read back with Python's
// base64 and binascii.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "coders/encoder_3to4.h"
#include "framework/streams.h"
#include "net/exceptions.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

// Includes NUL, CR and LF as well as the bytes above 0x7F, so the Python checks see every byte
// value pass through an encoder.
std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// The same length and seed give the same bytes in every run, so a failure can be reproduced.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

}  // namespace

// The uuencode and xxencode answers open with a length character taken from the coding table. "A"
// is one byte, so table[1] gives "!"; its bits 010000 010000 give index 16 twice, "00", and two
// fill characters complete the group. Empty input still yields the character for length zero,
// whereas Base64 yields nothing.
TEST(Encoder3to4, KnownAnswers) {
  struct Case {
    const char* name;
    TIdEncoderClass cls;
    std::string in, out;
  } cases[] = {
      {"mime empty", &NewEncoder<TIdEncoderMIME>, "", ""},
      {"mime a", &NewEncoder<TIdEncoderMIME>, "a", "YQ=="},
      {"mime ab", &NewEncoder<TIdEncoderMIME>, "ab", "YWI="},
      {"mime abc", &NewEncoder<TIdEncoderMIME>, "abc", "YWJj"},
      {"mime foobar", &NewEncoder<TIdEncoderMIME>, "foobar", "Zm9vYmFy"},
      {"mime high bytes", &NewEncoder<TIdEncoderMIME>, std::string("\xff\xfe\x00", 3), "//4A"},
      {"uue A", &NewEncoder<TIdEncoderUUE>, "A", "!00``"},
      {"uue abc", &NewEncoder<TIdEncoderUUE>, "abc", "#86)C"},
      {"uue empty", &NewEncoder<TIdEncoderUUE>, "", "`"},
      {"xxe empty", &NewEncoder<TIdEncoderXXE>, "", "+"},
      {"xxe abc", &NewEncoder<TIdEncoderXXE>, "abc", "1MK7X"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeStringWith(c.cls, c.in), c.out) << c.name;
}

TEST(Encoder3to4, TablesAndFill) {
  TIdEncoderUUE uue;
  ASSERT_EQ(uue.CodingTable().size(), 64u);
  EXPECT_EQ(uue.CodingTable()[0], '`');
  EXPECT_EQ(uue.CodingTable()[1], '!');
  EXPECT_EQ(uue.CodingTable()[63], '_');
  EXPECT_EQ(uue.FillChar(), '`');
  TIdEncoderXXE xxe;
  EXPECT_EQ(xxe.FillChar(), '+');
  EXPECT_EQ(xxe.CodingTable(), "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  TIdEncoderMIME mime;
  EXPECT_EQ(mime.FillChar(), '=');
  EXPECT_EQ(mime.EncodeGroup('a', 'b', 'c'), "YWJj");
  // The fill character belongs to the encoder object, so this change reaches only the later calls
  // on `mime`.
  mime.SetFillChar('*');
  EXPECT_EQ(EncodeString(&mime, "a"), "YQ**");
  // 45 bytes: "M" for uuencode, "h" for xxencode.
  std::string line(45, 'x');
  // Both letters are entry 45 of their tables: 32 + 45 is "M" in ASCII, and in xxencode the
  // lower-case letters start at 38, so 45 is "h".
  EXPECT_EQ(EncodeStringWith<TIdEncoderUUE>(line)[0], 'M');
  EXPECT_EQ(EncodeStringWith<TIdEncoderXXE>(line)[0], 'h');
}

// A count is an upper limit. 57 bytes make 19 groups, 76 characters; the 43 left make 14 groups
// and one odd byte, so 60 characters ending in "==". At the end of the stream the result is empty.
TEST(Encoder3to4, CountedPiecesAdvanceTheStream) {
  TStringStream stream(std::string(100, 'q'));
  TIdEncoderMIME mime;
  std::string first = mime.Encode(&stream, 57);
  EXPECT_EQ(first.size(), 76u);
  EXPECT_EQ(stream.Position(), 57);
  std::string second = mime.Encode(&stream, 57);
  EXPECT_EQ(second.size(), 60u);
  EXPECT_EQ(second.substr(58), "==");
  EXPECT_EQ(stream.Position(), 100);
  EXPECT_EQ(mime.Encode(&stream, 57), "");
}

// A count must be a multiple of 3, or padding would land in the middle of the output. Both
// encoders share one stream, so each must leave it at position 0.
TEST(Encoder3to4, UnevenCountIsRefusedBeforeReading) {
  TStringStream stream("abc");
  for (TIdEncoder3to4* e : std::initializer_list<TIdEncoder3to4*>{new TIdEncoderMIME, new TIdEncoderUUE}) {
    // Takes ownership before Encode throws, so the encoder is freed on that path too.
    std::unique_ptr<TIdEncoder3to4> owned(e);
    try {
      owned->Encode(&stream, 4);
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& ex) {
      EXPECT_EQ(ex.Message(), "Uneven size in Encode.");
    }
    EXPECT_EQ(stream.Position(), 0);
  }
}

// The length character can't count past 63: a longer piece would index
// past the table. It is refused with the stream untouched.
TEST(Encoder3to4, UuencodedPieceLongerThanTheLengthCharacterIsRefused) {
  TStringStream stream(std::string(64, 'z'));
  TIdEncoderUUE uue;
  EXPECT_THROW(uue.Encode(&stream, kEncodeAll), EIdException);
  EXPECT_EQ(stream.Position(), 0);
  // 63 is the last index of the 64-entry table: one length character plus 21 groups of four.
  EXPECT_EQ(uue.Encode(&stream, 63).size(), 1u + 84u);
}

TEST(Encoder3to4, WholeRemainderOfAnyLength) {
  TIdEncoderMIME mime;
  for (int n = 0; n <= 10; ++n) {
    TStringStream stream(std::string(static_cast<size_t>(n + 5), 'x'));
    // Starting at 5 shows that kEncodeAll means the bytes from the current position on, not the
    // whole stream.
    stream.SetPosition(5);
    std::string out = mime.Encode(&stream, kEncodeAll);
    // Rounds up to whole groups: n = 4 gives 6 / 3 * 4 = 8, and n = 0 gives 0.
    EXPECT_EQ(out.size(), static_cast<size_t>((n + 2) / 3 * 4)) << n;
    EXPECT_EQ(stream.Position(), n + 5);
  }
}

TEST(Encoder3to4, Base64ReadsBackWithPython) {
  std::string script = R"(
import sys, base64
data = sys.stdin.buffer.read()
blocks = data.split(b'\0SEP\0')
out = []
for i in range(0, len(blocks) - 1, 2):
    enc, orig = blocks[i], blocks[i + 1]
    ok = base64.b64decode(enc, validate=True) == orig and b'\n' not in enc and b'\r' not in enc
    out.append('1' if ok else '0')
print(''.join(out))
)";
  std::string input;
  int count = 0;
  auto add = [&](const std::string& data) {
    // The explicit length 5 keeps the NULs in the separator. The one after the last item leaves an
    // empty final block, which the script's loop stops short of.
    input += EncodeStringWith<TIdEncoderMIME>(data) + std::string("\0SEP\0", 5) + data + std::string("\0SEP\0", 5);
    ++count;
  };
  add(AllBytes());
  // Lengths 0 to 69 cover each remainder modulo 3, and so each amount of padding.
  for (std::size_t n = 0; n < 70; ++n) add(RandomBytes(n, static_cast<unsigned>(n)));
  add(RandomBytes(100000, 7));
  EXPECT_EQ(PeerProcess::RunPython(script, input), std::string(static_cast<size_t>(count), '1') + "\n");
}

TEST(Encoder3to4, UuencodeAndXxencodeReadBackWithPython) {
  // Each line of up to 45 bytes is decoded on its own by binascii.a2b_uu;
  // xxencode is turned into uuencode by the table positions first.
  std::string data = AllBytes() + RandomBytes(1000, 3);
  std::string uue, xxe;
  // 1256 bytes give 27 full lines and a last one of 41, so a short line is checked too.
  for (std::size_t i = 0; i < data.size(); i += 45) {
    std::string piece = data.substr(i, 45);
    uue += EncodeStringWith<TIdEncoderUUE>(piece) + "\n";
    xxe += EncodeStringWith<TIdEncoderXXE>(piece) + "\n";
  }
  std::string script = R"(
import sys, binascii
uue, xxe, orig = sys.stdin.buffer.read().split(b'\0SEP\0')
xx = b'+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz'
uu = bytes([96]) + bytes(range(33, 96))
tr = bytes.maketrans(xx, uu)
a = b''.join(binascii.a2b_uu(l) for l in uue.split(b'\n') if l)
b = b''.join(binascii.a2b_uu(l.translate(tr)) for l in xxe.split(b'\n') if l)
print(a == orig, b == orig)
)";
  std::string sep("\0SEP\0", 5);
  EXPECT_EQ(PeerProcess::RunPython(script, uue + sep + xxe + sep + data), "True True\n");
}
