#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/exception.h"
#include "framework/streams.h"
#include "framework/text_file.h"

namespace {
std::string TempName(const char* tag) {
  return testing::TempDir() + "tervolin_" + tag + "_" + testing::UnitTest::GetInstance()->current_test_info()->name();
}
void WriteFile(const std::string& name, const std::string& data) {
  TFileStream f(name, fmCreate);
  f.WriteString(data);
}
}  // namespace

TEST(Streams, MemoryStreamGrowsSeeksAndReads) {
  TMemoryStream m;
  std::string big(100000, 'x');
  m.WriteString(big);
  m.WriteString("tail");
  EXPECT_EQ(m.Size(), 100004);
  m.Seek(-4, soEnd);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "tail");
  m.SetPosition(0);
  EXPECT_NO_THROW(m.ReadBuffer(buf, 0));
}

TEST(Streams, ReadBufferFailsWhenShort) {
  TStringStream s("abc");
  char buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
}

TEST(Streams, FileStreamCreatesEmptiesAndOpensForReading) {
  std::string name = TempName("fs");
  WriteFile(name, "hello world");
  WriteFile(name, "new");  // fmCreate empties an existing file
  {
    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    TFileStream second(name, fmOpenRead | fmShareDenyNone);  // shared reading
    EXPECT_EQ(reader.Size(), 3);
    TMemoryStream copy;
    copy.CopyFrom(&second, 0);
    EXPECT_EQ(copy.DataString(), "new");
  }  // closed: Windows removes no open file
  EXPECT_EQ(std::remove(name.c_str()), 0);
  EXPECT_THROW(TFileStream(name, fmOpenRead), EFOpenError);
  EXPECT_THROW(TFileStream("/nonexistent-dir/x", fmCreate), EFCreateError);
}

TEST(TextFile, ReadsLinesAndYieldsEmptyLinesPastTheEnd) {
  std::string name = TempName("tf");
  WriteFile(name, "one\r\n two \nthree");
  {
    TTextFile f;
    f.Reset(name);
    EXPECT_EQ(f.ReadLn(), "one");
    EXPECT_EQ(f.ReadLn(), " two ");
    EXPECT_EQ(f.ReadLn(), "three");
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.ReadLn(), "");
    EXPECT_EQ(f.ReadLn(), "");
  }  // closed: Windows removes no open file
  EXPECT_EQ(std::remove(name.c_str()), 0);
  TTextFile missing;
  EXPECT_THROW(missing.Reset(name), EInOutError);
}

// Bounded reading: a line or the lines read past their bounds raise one
// error naming the file and the line; a line of exactly the bound (with CR
// LF, LF or no line end) is read. Before the bounds a file without line ends
// was read whole, searching the whole buffer again after every block.
// As Windows editors save a file: a UTF-8 mark is taken out, UTF-16 of
// either order comes as UTF-8 (Notepad's "Unicode" read as such, not as NUL
// bytes), split across reads anywhere; no mark reads the bytes as they are.
TEST(TextFile, ByteOrderMarks) {
  const std::string name = TempName("tf");
  auto utf16 = [](const std::u16string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t unit : text) {
      const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      bytes += little ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
  };
  // "Łódź", then a line with a character beyond the BMP (U+1F600) across the read's edge.
  const std::u16string text = u"\u0141\u00f3d\u017a\r\n" + std::u16string(2040, u'x') + u"\U0001F600\r\nend";
  const std::string utf8Line2 = std::string(2040, 'x') + "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    std::string content;
    TTextFileMark mark;
    std::vector<std::string> lines;
  } cases[] = {
      {"no mark, UTF-8",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA\r\nb",
       TTextFileMark::None,
       {"\xC5\x81\xC3\xB3"
        "d\xC5\xBA",
        "b"}},
      {"no mark, ANSI",
       "\xA3\xF3"
       "d\x9F\nb",
       TTextFileMark::None,
       {"\xA3\xF3"
        "d\x9F",
        "b"}},
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\r\nb",
       TTextFileMark::Utf8,
       {"a", "b"}},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", TTextFileMark::Utf8, {"", ""}},
      {"UTF-16 LE",
       utf16(text, true),
       TTextFileMark::Utf16LE,
       {"\xC5\x81\xC3\xB3"
        "d\xC5\xBA",
        utf8Line2, "end"}},
      {"UTF-16 BE",
       utf16(text, false),
       TTextFileMark::Utf16BE,
       {"\xC5\x81\xC3\xB3"
        "d\xC5\xBA",
        utf8Line2, "end"}},
      // A lone surrogate, and an odd byte at the end: U+FFFD each.
      {"UTF-16 broken",
       utf16(u"a\xD800"
             "b",
             true) +
           "c",
       TTextFileMark::Utf16LE,
       {"a\xEF\xBF\xBD"
        "b\xEF\xBF\xBD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(name, c.content);
    TTextFile f;
    f.SetLimits(4096, 65536);
    f.Reset(name);
    for (const std::string& line : c.lines) EXPECT_EQ(f.ReadLn(), line);
    EXPECT_TRUE(f.Eof());
    EXPECT_EQ(f.Mark(), c.mark);
  }
  EXPECT_EQ(std::remove(name.c_str()), 0);
}

TEST(TextFile, BoundsOnALineAndOnTheFile) {
  const std::string name = TempName("tf");
  const std::string line8(8, 'x');
  struct Case {
    std::string content;
    int lines;          // lines to read
    std::string error;  // empty: all read
  } cases[] = {
      {line8 + "\r\n" + line8 + "\n" + line8, 4, ""},
      {"a\n" + line8 + "y\r\nb", 3, "Line 2 of \"" + name + "\" is longer than 8 bytes."},
      {"a\n" + line8 + "\r", 3, ""},  // a CR before the end of the file is a line end's
      {"a\n" + line8 + "yy", 3, "Line 2 of \"" + name + "\" is longer than 8 bytes."},
      {std::string(100000, 'z'), 1, "Line 1 of \"" + name + "\" is longer than 8 bytes."},
      // The file bound (32) counts the bytes up to the end of each line read.
      {"1234567\n1234567\n1234567\n1234567\n", 4, ""},
      {"1234567\n1234567\n1234567\n1234567\nx", 5, "\"" + name + "\" is longer than 32 bytes (at line 5)."},
      {"1234567\n1234567\n1234567\n1234567\n" + std::string(100000, '\n'), 4, ""},  // what is not read
      {"1234567\n1234567\n1234567\n1234567\n" + std::string(100000, '\n'), 5,
       "\"" + name + "\" is longer than 32 bytes (at line 5)."},
  };
  for (const Case& c : cases) {
    WriteFile(name, c.content);
    TTextFile f;
    f.SetLimits(8, 32);
    f.Reset(name);
    std::string error;
    try {
      for (int i = 0; i < c.lines; ++i) f.ReadLn();
    } catch (const EInOutError& e) {
      error = e.Message();
    }
    EXPECT_EQ(error, c.error) << c.content.substr(0, 40);
  }
  EXPECT_EQ(std::remove(name.c_str()), 0);
}
