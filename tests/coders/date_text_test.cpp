// The shared date and text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <thread>

#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "platform/system.h"

namespace {

TDateTime Minutes(int m) { return m / 1440.0; }

}  // namespace

TEST(DateText, ZoneOffsetFromBiasAndCodes) {
  // bias: UTC = local + bias, so east of Greenwich is negative.
  EXPECT_DOUBLE_EQ(TimeZoneOffsetFromBias(-60, 0), Minutes(60));
  EXPECT_DOUBLE_EQ(TimeZoneOffsetFromBias(300, 1), -Minutes(300));
  EXPECT_DOUBLE_EQ(TimeZoneOffsetFromBias(-330, 2), Minutes(330));
  EXPECT_DOUBLE_EQ(TimeZoneOffsetFromBias(0, 0), 0.0);
  for (int bad : {-1, 3, 0x7fffffff}) {
    try {
      TimeZoneOffsetFromBias(-60, bad);
      ADD_FAILURE() << bad;
    } catch (const EIdException& e) {
      EXPECT_NE(dynamic_cast<const EIdFailedToRetreiveTimeZoneInfo*>(&e), nullptr);
      EXPECT_EQ(e.Message(), "Failed attempting to retrieve time zone information.");
    }
  }
  // The live answer is one of the valid ones and a whole number of minutes.
  double live = LocalTimeZoneOffset() * 1440;
  EXPECT_NEAR(live, std::round(live), 1e-6);
}

TEST(DateText, FormatZoneOffsetTable) {
  struct {
    int minutes;
    bool allowGmt;
    const char* text;
  } const cases[] = {
      {0, false, "+0000"},   {0, true, "GMT"},      {60, true, "+0100"},   {-330, false, "-0530"},
      {330, false, "+0530"}, {-600, true, "-1000"}, {765, false, "+1245"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatZoneOffset(Minutes(c.minutes), c.allowGmt), c.text) << c.minutes;
  // Seconds are dropped, not rounded into the minutes.
  EXPECT_EQ(FormatZoneOffset(Minutes(90) + 59 / 86400.0), "+0130");
}

TEST(DateText, FormatInternetDateUsesTheZoneInForceNow) {
  std::string zone = FormatZoneOffset(LocalTimeZoneOffset());
  EXPECT_EQ(FormatInternetDate(EncodeDate(2026, 12, 14) + EncodeTime(9, 11, 23, 0)),
            "Mon, 14 Dec 2026 09:11:23 " + zone);
  EXPECT_EQ(FormatInternetDate(EncodeDate(2026, 1, 4)), "Sun, 4 Jan 2026 00:00:00 " + zone);
  // Fractions of a second are dropped; 23:59:59.999 stays on its day.
  EXPECT_EQ(FormatInternetDate(EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999)),
            "Thu, 29 Feb 2024 23:59:59 " + zone);
  EXPECT_EQ(FormatInternetDate(EncodeDate(999, 7, 3) + EncodeTime(12, 0, 0, 0)).substr(0, 27),
            "Wed, 3 Jul 999 12:00:00 " + zone.substr(0, 3));
}

TEST(DateText, ExtractUpTo) {
  struct {
    const char* input;
    const char* delimiter;
    bool remove, caseSensitive;
    const char* result;
    const char* rest;
  } const cases[] = {
      {"AUTH LOGIN PLAIN", " ", true, true, "AUTH", "LOGIN PLAIN"},
      {"AUTH LOGIN PLAIN", " ", false, true, "AUTH", "AUTH LOGIN PLAIN"},
      {"no-delimiter", " ", true, true, "no-delimiter", ""},
      {"no-delimiter", " ", false, true, "no-delimiter", "no-delimiter"},
      {"a::b::c", "::", true, true, "a", "b::c"},
      {"keyXYvalue", "xy", true, true, "keyXYvalue", ""},
      {"keyXYvalue", "xy", true, false, "key", "value"},
      {"10.1.2.3", ".", true, true, "10", "1.2.3"},
      {"", " ", true, true, "", ""},
      {" lead", " ", true, true, "", "lead"},
  };
  for (const auto& c : cases) {
    std::string in = c.input;
    EXPECT_EQ(ExtractUpTo(in, c.delimiter, c.remove, c.caseSensitive), c.result) << c.input;
    EXPECT_EQ(in, c.rest) << c.input;
  }
  // A NUL delimiter is a plain byte search whatever the case flag says.
  for (bool cs : {true, false}) {
    std::string in("ab\0cd", 5);
    EXPECT_EQ(ExtractUpTo(in, std::string(1, '\0'), true, cs), "ab");
    EXPECT_EQ(in, "cd");
  }
}

TEST(DateText, FindSubstringAndFindInMemory) {
  EXPECT_EQ(FindSubstring("lo", "hello"), 4);
  EXPECT_EQ(FindSubstring("", "hello"), 0);
  EXPECT_EQ(FindSubstring("x", "hello"), 0);
  EXPECT_EQ(FindSubstring("hello!", "hello"), 0);
  EXPECT_EQ(FindSubstring("h", "hello"), 1);

  const char block[] = "ab\r\ncd\r\n\0tail\r\n";
  const std::size_t n = sizeof block - 1;
  struct {
    std::string sub;
    std::size_t size, expected;
  } const cases[] = {
      {"\r\n", n, 3}, {"\n", n, 4},   {"cd", n, 5},   {"tail\r\n", n, 10},          {"tail\r\n!", n, 0},
      {"", n, 0},     {"\r\n", 3, 0}, {"\r\n", 4, 3}, {std::string(1, '\0'), n, 9}, {"ab", 1, 0},
      {"a", 1, 1},    {"ail", n, 11},
  };
  for (const auto& c : cases) EXPECT_EQ(FindInMemory(c.sub, block, c.size), c.expected) << c.sub << " " << c.size;
  // Near-misses of the first byte must not hide a later match.
  EXPECT_EQ(FindInMemory("\r\n", "\r\r\r\n", 4), 3u);
}

TEST(DateText, ReadMemoryStreamReadsForeignMemoryAndIgnoresWrites) {
  char block[] = "0123456789";
  TIdReadMemoryStream s;
  s.SetPointer(block, 10);
  char buf[4] = {};
  EXPECT_EQ(s.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(s.Write("xx", 2), 0);
  EXPECT_EQ(std::string(block), "0123456789");
  EXPECT_EQ(s.Seek(-2, soEnd), 8);
  EXPECT_EQ(s.Read(buf, 4), 2);
  EXPECT_EQ(s.Size(), 10);
  s.SetPointer(block + 5, 5);  // re-attach rewinds
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Read(buf, 1), 1);
  EXPECT_EQ(buf[0], '5');
}

// A library user's program whose first question comes from a worker thread
// still gets the thread that started the program (it used to be whichever
// thread asked first). The "threadsafe" style runs the statement in a fresh
// process, where nothing has asked yet.
TEST(DateText, MainThreadIsTheOneThatStartedTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool worker = true;
        std::thread([&] { worker = IsMainThread(); }).join();
        std::exit(!worker && IsMainThread() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(DateText, MainThreadAndTempFiles) {
  EXPECT_TRUE(IsMainThread());
  bool other = true;
  std::thread([&] { other = IsMainThread(); }).join();
  EXPECT_FALSE(other);

  std::string a = MakeTempFileName();
  std::string b = MakeTempFileName();
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b);
  const std::string delimiter(1, platform::PathDelimiter());
  EXPECT_NE(a.find(delimiter + "Vup"), std::string::npos);
  FILE* f = std::fopen(a.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), EOF);  // created, empty
  std::fclose(f);
  std::string dir = a.substr(0, a.rfind(delimiter));  // no trailing delimiter: one is added
  std::string c = MakeTempFileName(dir);
  EXPECT_EQ(c.substr(0, dir.size() + 4), dir + delimiter + "Vup");
  EXPECT_EQ(MakeTempFileName("/nonexistent-dir-for-test"), "");
  for (const std::string& p : {a, b, c}) std::remove(p.c_str());
}

// Run again by CTest with a Japanese (Shift_JIS) locale, where the search
// must not report a match on the second byte of a double-byte character.
TEST(DateText, DoubleByteSearchSkipsTrailBytes) {
  const std::string text(
      "\x83\x5c"
      "a\\b",
      5);  // 0x83 0x5C is one character; then "a\b"
  if (!platform::IsDBCSLeadByte(0x83)) {
    EXPECT_EQ(FindSubstring("\\", text), 2);  // plain byte search
    GTEST_SKIP() << "single-byte code page";
  }
  EXPECT_EQ(FindSubstring("\\", text), 4);
  EXPECT_EQ(FindSubstring(std::string("\x83\x5c", 2), text), 1);
  std::string in = text;
  EXPECT_EQ(ExtractUpTo(in, "\\"), std::string("\x83\x5c"
                                               "a",
                                               3));
  EXPECT_EQ(in, "b");
}

// Run again by CTest under ja_JP.UTF-8 and zh_TW.UTF-8: the language is East
// Asian, the text UTF-8, which has no lead bytes, so a search finds what
// follows a three-byte character.
TEST(DateText, Utf8TextHasNoLeadBytes) {
  const std::string text = "\xe3\x81\x82:";  // "あ:"
  EXPECT_EQ(FindSubstring(":", text), 4);
  std::string in = text + "b";
  EXPECT_EQ(ExtractUpTo(in, ":"), "\xe3\x81\x82");
  EXPECT_EQ(in, "b");
}
