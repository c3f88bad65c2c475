// Part encoders and their registry; the output is read back with Python's
// base64 and binascii.a2b_uu.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "coders/date_text.h"
#include "coders/encoder_3to4.h"
#include "coders/message_encoder.h"
#include "framework/exception.h"
#include "framework/streams.h"
#include "tests/support/peer_process.h"

using testsupport::PeerProcess;

namespace {

// Runs one part encoder the way a caller would: the registry entry found by name yields a factory,
// and calling that creates the encoder. The file name and permission code matter only to the
// formats that write a begin line, so the MIME tests leave the defaults.
std::string EncodeWith(const std::string& name, const std::string& data, const std::string& file = "a.txt",
                       int permission = 660) {
  std::unique_ptr<TIdMessageEncoder> encoder = FindEncoder(name)->EncoderClass()();
  encoder->SetFilename(file);
  encoder->SetPermissionCode(permission);
  TStringStream source(data);
  source.SetPosition(source.Size());  // Encode starts from the beginning anyway
  TMemoryStream destination;
  encoder->Encode(&source, &destination);
  return destination.DataString();
}

// The fixed seed makes the bytes the same on every run, so a failure can be reproduced from the
// size and seed alone.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A source that announces more bytes than it delivers (a file cut while it
// is being sent).
class ShortStream : public TStringStream {
 public:
  ShortStream(const std::string& data, long long announced) : TStringStream(data), announced_(announced) {}
  // Only the announced size is changed; reads still come from the shorter string, so an encoder
  // that trusts Size() runs out of data.
  long long Size() override { return announced_; }

 private:
  long long announced_;
};

// Plays the message whose part counts decide the content type. The initial "unchanged" shows
// whether SetContentType was called at all.
struct Counts : TIdMessageEncoderTarget {
  int related = 0, attachments = 0, texts = 0;
  std::string content_type = "unchanged";
  int NumRelatedParts() const override { return related; }
  int NumAttachments() const override { return attachments; }
  int NumTextParts() const override { return texts; }
  void SetContentType(const std::string& v) override { content_type = v; }
};

}  // namespace

TEST(MessageEncoder, RegistryLookUp) {
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoMIME*>(FindEncoder("mime")), nullptr);
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoUUE*>(FindEncoder("Uue")), nullptr);
  EXPECT_NE(dynamic_cast<TIdMessageEncoderInfoXXE*>(FindEncoder("XXE")), nullptr);
  // The message repeats the name as the caller wrote it.
  try {
    FindEncoder("Yenc");
    ADD_FAILURE();
  } catch (const EIdException& e) {
    EXPECT_EQ(e.Message(), "Message encoder not found: Yenc");
  }
  // A duplicate registration is never found: the first entry wins.
  TIdMessageEncoderInfo* first = FindEncoder("MIME");
  // This entry stays registered for the rest of the process, so later tests that ask for "MIME"
  // also depend on the first entry winning.
  RegisterEncoder("mime", std::make_unique<TIdMessageEncoderInfoUUE>());
  EXPECT_EQ(FindEncoder("MIME"), first);
}

// The cases fix the precedence: related parts outrank attachments (1 related and 2 attachments
// give multipart/related), attachments outrank texts, and a single text part is enough for
// multipart/alternative. With all counts at zero the type is left alone.
TEST(MessageEncoder, MultipartContentTypes) {
  struct Case {
    int related, attachments, texts;
    std::string type;
  } cases[] = {
      {1, 2, 1,
       "multipart/related; type=\"multipart/alternative\"; boundary=\"=_NextPart_2relrfksadvnqvupaw3nerasdf\""},
      {0, 1, 2, "multipart/mixed; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\""},
      {0, 0, 1, "multipart/alternative; boundary=\"=_NextPart_2rfkvupasadvnqw3nerasdf\""},
      {0, 0, 0, "unchanged"},
  };
  for (const Case& c : cases) {
    Counts counts;
    counts.related = c.related;
    counts.attachments = c.attachments;
    counts.texts = c.texts;
    FindEncoder("MIME")->SetupMessageHeaders(counts);
    EXPECT_EQ(counts.content_type, c.type);
    Counts uue = counts;
    // The copy keeps the same counts but drops the MIME result, so a write by the UUE entry would
    // show.
    uue.content_type = "unchanged";
    FindEncoder("UUE")->SetupMessageHeaders(uue);
    EXPECT_EQ(uue.content_type, "unchanged");
  }
}

TEST(MessageEncoder, MimeLines) {
  EXPECT_EQ(EncodeWith("MIME", ""), "");
  std::string one = EncodeWith("MIME", std::string(57, 'a'));
  // 57 bytes are 19 groups of three, giving 19 * 4 = 76 characters, plus CR LF = 78.
  EXPECT_EQ(one.size(), 78u);
  EXPECT_EQ(one.substr(76), "\r\n");
  std::string two = EncodeWith("MIME", std::string(58, 'a'));
  // The 58th byte starts a second line on its own, so it is padded to "YQ==".
  EXPECT_EQ(two.substr(78), "YQ==\r\n");
}

// The part encoder's lines beside the plain line encoder, for every
// remainder of its six-byte steps and across the edge of its read chunks.
TEST(MessageEncoder, MimeLinesMatchTheLineEncoder) {
  // 1 to 13 cover every remainder modulo 6, 56 to 58 the edge of a line, and the sizes around 57 *
  // 1024 the edge of a chunk.
  const std::size_t sizes[] = {
      1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 56, 57, 58, 57 * 1024 - 1, 57 * 1024, 57 * 1024 + 1, 57 * 2048 + 20};
  for (std::size_t size : sizes) {
    const std::string data = RandomBytes(size, static_cast<unsigned>(size));
    std::string expected;
    // Encoding each 57-byte slice separately is valid because 57 is divisible by 3: padding can
    // appear only on the last line.
    for (std::size_t at = 0; at < size; at += 57)
      expected += EncodeStringWith<TIdEncoderMIME>(data.substr(at, 57)) + "\r\n";
    EXPECT_EQ(EncodeWith("MIME", data), expected) << size << " bytes";
  }
}

TEST(MessageEncoder, UuencodeAndXxencodeFrames) {
  // The length character is 32 + 3 = "#". The bytes of "abc" split into the six-bit values 24, 22,
  // 9 and 35, and adding 32 gives "86)C". The zero-length line is written as a backquote, not a
  // space.
  EXPECT_EQ(EncodeWith("UUE", "abc"), "begin 660 a.txt\r\n#86)C\r\n`\r\nend\r\n");
  EXPECT_EQ(EncodeWith("UUE", ""), "begin 660 a.txt\r\n`\r\nend\r\n");
  EXPECT_EQ(EncodeWith("XXE", "abc"), "begin 660 a.txt\r\n1MK7X\r\n+\r\nend\r\n");
  EXPECT_EQ(EncodeWith("UUE", "", "r.bin", 644).substr(0, 16), "begin 644 r.bin\r");
  // A last line of 14 bytes begins with "." (the length character).
  std::string out = EncodeWith("UUE", std::string(45 + 14, 'z'));
  // 45 bytes fill the first line; the other 14 give 32 + 14 = 46, which is ".".
  EXPECT_NE(out.find("\r\n.", 0), std::string::npos);
}

TEST(MessageEncoder, PartEncoderDefaults) {
  TIdMessageEncoderMIME encoder;
  // The code is a plain decimal number whose digits go into the begin line as they are, not an
  // octal value.
  EXPECT_EQ(encoder.PermissionCode(), 660);
  EXPECT_EQ(encoder.Filename(), "");
}

TEST(MessageEncoder, EncodeFileAndMissingFile) {
  std::string path = MakeTempFileName();
  ASSERT_FALSE(path.empty());
  std::string data = RandomBytes(200000, 11);
  {
    // Binary mode keeps line-feed bytes in the random data from being translated on Windows, and
    // the enclosing block closes and flushes the file before it is read.
    std::ofstream f(path, std::ios::binary);
    f << data;
  }
  std::unique_ptr<TIdMessageEncoder> mime = FindEncoder("MIME")->EncoderClass()();
  TMemoryStream mime_out;
  EncodeFile(mime.get(), path, &mime_out);
  std::unique_ptr<TIdMessageEncoder> uue = FindEncoder("UUE")->EncoderClass()();
  // The begin line must carry this name, not the path of the temporary file; the script checks it.
  uue->SetFilename("data.bin");
  TMemoryStream uue_out;
  EncodeFile(uue.get(), path, &uue_out);
  std::remove(path.c_str());

  // The last MIME line may be shorter than 76 characters (200000 = 3508 * 57 + 44), so the length
  // check leaves it out, along with the empty piece after the final CR LF.
  std::string script = R"(
import sys, base64, binascii
mime, uue, orig = sys.stdin.buffer.read().split(b'\0SEP\0')
lines = mime.split(b'\r\n')
ok_mime = lines[-1] == b'' and all(len(l) == 76 for l in lines[:-2]) and base64.b64decode(b''.join(lines)) == orig
u = uue.split(b'\r\n')
ok_frame = u[0] == b'begin 660 data.bin' and u[-3:] == [b'`', b'end', b'']
ok_uue = b''.join(binascii.a2b_uu(l) for l in u[1:-3]) == orig
print(ok_mime, ok_frame, ok_uue)
)";
  // The explicit length is needed because the literal starts with a NUL, which would otherwise end
  // the string at once.
  std::string sep("\0SEP\0", 5);
  EXPECT_EQ(PeerProcess::RunPython(script, mime_out.DataString() + sep + uue_out.DataString() + sep + data),
            "True True True\n");

  TMemoryStream none;
  EXPECT_THROW(EncodeFile(mime.get(), "/nonexistent/dir/file", &none), EFOpenError);
  EXPECT_EQ(none.Size(), 0);
}

// Every part encoder raises the stream's read error when its source falls
// short of its size; the MIME one used to stop early and pass the cut data on.
TEST(MessageEncoders, SourceShorterThanItsSizeRaisesTheReadError) {
  for (const char* name : {"MIME", "UUE", "XXE"}) {
    std::unique_ptr<TIdMessageEncoder> encoder = FindEncoder(name)->EncoderClass()();
    // 60 bytes are enough for a full line in each format, so the shortage shows only after good
    // data has been available.
    ShortStream source(RandomBytes(60, 7), 100);
    TMemoryStream destination;
    EXPECT_THROW(encoder->Encode(&source, &destination), EReadError) << name;
  }
}

// The uuencode begin line has no quoting: a name holding a line break is
// refused before anything is written.
TEST(MessageEncoders, UuencodeRefusesALineBreakInTheFileName) {
  // MIME is absent because its output has no begin line to hold a file name.
  for (const char* name : {"UUE", "XXE"}) {
    std::unique_ptr<TIdMessageEncoder> encoder = FindEncoder(name)->EncoderClass()();
    encoder->SetFilename("a.txt\r\nend");
    TStringStream source("abc");
    TMemoryStream destination;
    EXPECT_THROW(encoder->Encode(&source, &destination), EIdException) << name;
    EXPECT_EQ(destination.Size(), 0) << name;
  }
}
