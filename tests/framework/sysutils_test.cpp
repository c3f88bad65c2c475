#include <gtest/gtest.h>

#include <climits>

#include "framework/exception.h"
#include "framework/sysutils.h"
#include "platform/system.h"

TEST(SysUtils, StrToIntAcceptsDecimalOnlyAndRaisesConversionError) {
  EXPECT_EQ(StrToInt("600000"), 600000);
  EXPECT_EQ(StrToInt("-5"), -5);
  EXPECT_EQ(StrToInt("007"), 7);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(StrToInt64("-9223372036854775808"), LLONG_MIN);
  EXPECT_EQ(StrToIntDef("0x1F4", 0), 0);
  for (const char* bad : {"", " ", "12a", "1 ", " 42", "\t42", "+5", "$927C0", "0x1F4", "0X10", "abc", "99999999999",
                          "2147483648", "-", "--5", "1e3", "5\n"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), std::string("'") + bad + "' is not a valid integer value");
    }
  }
  // Past the range of 64 bits, also where the digits would wrap around to a small number.
  for (const char* bad :
       {"9223372036854775808", "18446744073709551616", "18446744073709551617", "-9223372036854775809"})
    EXPECT_THROW(StrToInt64(bad), EConvertError) << bad;
  EXPECT_EQ(IntToStr(-600000), "-600000");
}

TEST(SysUtils, AddressPartsMayBeSignedOrHexadecimal) {
  EXPECT_EQ(SignedOrHexToInt64("$0A"), 10);
  EXPECT_EQ(SignedOrHexToInt64("$ff"), 255);
  EXPECT_EQ(SignedOrHexToInt64("+12"), 12);
  EXPECT_EQ(SignedOrHexToInt64("-1"), -1);
  EXPECT_EQ(SignedOrHexToInt64("$7FFFFFFFFFFFFFFF"), LLONG_MAX);
  for (const char* bad : {"", "$", " 1", "0x0A", "$10000000000000000", "$1G"})
    EXPECT_THROW(SignedOrHexToInt64(bad), EConvertError) << bad;
}

TEST(SysUtils, DatesRoundTripAgainstKnownDays) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(2000, 1, 1), 36526.0);
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 15)), 3);  // a Tuesday
  int y, m, d;
  DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
  int h, mi, s, ms;
  DecodeTime(EncodeTime(16, 59, 57, 120), h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{h, mi, s, ms}), (std::vector<int>{16, 59, 57, 120}));
  // The user's long time format (platform::LongTimeText); milliseconds are cut, not rounded.
  EXPECT_EQ(TimeToStr(EncodeTime(14, 5, 9, 0)), platform::LongTimeText(14, 5, 9));
  EXPECT_EQ(TimeToStr(EncodeTime(9, 5, 9, 999)), platform::LongTimeText(9, 5, 9));
}

TEST(SysUtils, ClockCanBeReplaced) {
  SetClockForTesting([] { return 45000.25; });
  EXPECT_DOUBLE_EQ(Time(), 0.25);
  EXPECT_DOUBLE_EQ(Date(), 45000.0);
  // Takes the fixed clock away again; left in place it would reach later tests in the same
  // process.
  SetClockForTesting(nullptr);
  EXPECT_GT(Now(), 45000.0);
}

TEST(SysUtils, TextHelpers) {
  EXPECT_EQ(Pos("lo", "hello"), 4);
  EXPECT_EQ(Pos("x", "hello"), 0);
  // A count past the end is cut to what is there: from position 4 only "lo" remains.
  EXPECT_EQ(Copy("hello", 4, 10), "lo");
  EXPECT_EQ(Copy("hello", 9, 1), "");
  EXPECT_EQ(Trim("\t a b \r\n"), "a b");
  EXPECT_TRUE(SameText("Content-TYPE", "content-type"));
  // Comparing raw bytes would put "abc" after "ABD", since 'a' is 97 and 'A' is 65; ignoring case,
  // 'c' before 'd' decides.
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(Format("%s=%d", "n", 5), "n=5");
}

TEST(SysUtils, BoxTextIsCutToWhatFitsAScreen) {
  const std::string note = std::string("\n") + kBoxTextCutNote;
  std::string lines25, lines1000;
  for (int i = 1; i <= 1000; ++i) {
    const std::string line = "554-line " + std::to_string(i) + "\r\n";
    if (i <= 25) lines25 += line;
    lines1000 += line;
  }
  const std::string longLine(5000, 'x');
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {"550 no such user", "550 no such user"},
      {lines25, lines25},                                                    // trailing break: nothing cut
      {lines1000, lines25.substr(0, lines25.size() - 2) + note},             // 25 lines
      {std::string(30, '\n'), std::string(30, '\n')},                        // only breaks after line 25
      {std::string(24, '\r') + "a\rb", std::string(24, '\r') + "a" + note},  // a lone CR ends a line
      {std::string(24, '\n') + "a\nb", std::string(24, '\n') + "a" + note},
      {longLine.substr(0, kBoxTextMaxBytes), longLine.substr(0, kBoxTextMaxBytes)},   // 25 pieces of 80
      {longLine, longLine.substr(0, kBoxTextMaxBytes) + note},                        // 2,000 bytes
      {"a\n" + longLine, "a\n" + longLine.substr(0, 24 * kBoxTextLineBytes) + note},  // 1 + 24 pieces
  };
  for (const auto& c : cases) EXPECT_EQ(FitToBox(c.text), c.shown) << c.text.substr(0, 80);
}

// What a server or a page can put on a terminal: nothing that moves the
// cursor, clears the screen or overwrites a line, in a UTF-8 terminal or an
// 8-bit one (ISO-8859-2, where 0x9B is a control sequence introducer).
TEST(SysUtils, EscapeControlBytesLeavesNothingATerminalObeys) {
  struct Case {
    std::string text, utf8, eightBit;  // with keepLineBreaks
  } cases[] = {
      {"a\r\n\tb\x1b", "a\n\tb\\x1b", "a\n\tb\\x1b"},
      {"554 Authentication failed\rtervolin: quote sent", "554 Authentication failed\\x0dtervolin: quote sent",
       "554 Authentication failed\\x0dtervolin: quote sent"},
      {"a\nb\r", "a\nb\\x0d", "a\nb\\x0d"},
      {"\r\r\n", "\\x0d\n", "\\x0d\n"},
      {std::string("a\0b\\\x7f", 5), "a\\x00b\\\\\\x7f", "a\\x00b\\\\\\x7f"},
      // A raw 0x9B and the other C1 bytes.
      {"x\x9b"
       "2J\x9b"
       "7m\x80\x9f",
       "x\\x9b2J\\x9b7m\\x80\\x9f", "x\\x9b2J\\x9b7m\\x80\\x9f"},
      // U+009B and U+0080 written in UTF-8.
      {"\xc2\x9b"
       "2J \xc2\x80",
       "\\xc2\\x9b2J \\xc2\\x80", "\\xc2\\x9b2J \\xc2\\x80"},
      // Letters: "ś" is C5 9B in UTF-8 (an 8-bit terminal would read its 9B as ESC [);
      // ISO-8859-2 "ął" is B1 B3, no control anywhere.
      {"Po\xc5\x82\xc4\x85"
       "czenie \xc5\x9b",
       "Po\xc5\x82\xc4\x85"
       "czenie \xc5\x9b",
       "Po\xc5\\x82\xc4\\x85"
       "czenie \xc5\\x9b"},
      {"\xb1\xb3\xa0\xff", "\xb1\xb3\xa0\xff", "\xb1\xb3\xa0\xff"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80",
       "\xe2\\x82\xac \xf0\\x9f\\x98\\x80"},                                // "€", an emoji
      {"\xe0\x82\x9b \xc5", "\xe0\\x82\\x9b \xc5", "\xe0\\x82\\x9b \xc5"},  // overlong U+009B; a cut letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControlBytes(c.text, true, TextOutput::Utf8), c.utf8) << c.text;
    EXPECT_EQ(EscapeControlBytes(c.text, true, TextOutput::EightBit), c.eightBit) << c.text;
  }
  // On one line: every line break escaped too.
  EXPECT_EQ(EscapeControlBytes("a\r\n\tb", false, TextOutput::Utf8), "a\\x0d\\x0a\\x09b");
}
