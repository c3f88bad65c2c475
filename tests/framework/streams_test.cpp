#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/exception.h"
#include "framework/streams.h"
#include "framework/text_file.h"

namespace {
std::string TempName(const char* tag) {
  return testing::TempDir() + "tervolin_" + tag + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name();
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
