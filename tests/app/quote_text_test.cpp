// Cutting the quote out of the page: mark-up stripping, the marker, the
// fixed-width cut, and the blanks turned into "_".
#include <gtest/gtest.h>

#include "app/quote_text.h"

namespace {

TEST(StripTags, DropsTagsKeepsTheRest) {
  struct Case {
    const char* page;
    const char* text;
  } cases[] = {
      {"a<b>c>d<e", "ac>d"},  // a lone ">" outside a tag stays; an unfinished tag drops the rest
      {"<p>x</p>", "x"},
      {"<a <b> c", " c"},                  // "<" inside a tag changes nothing
      {"&amp;\t1\r\n2", "&amp;\t1\r\n2"},  // entities, tabs and line breaks survive
      {"", ""},
      {"<>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StripTags(c.page), c.text) << c.page;
}

TEST(ExtractQuote, CutsBehindTheFirstMarker) {
  const std::string figures = "2 345,67 +1,23% 12:34:5";  // 23 characters
  ASSERT_EQ(figures.size(), 23u);
  struct Case {
    std::string stripped;
    std::string quote;
  } cases[] = {
      // The marker, a colon and a blank, then the figures and more.
      {"WIG20 opened portfolio: " + figures + "9 more text", figures},
      // Only the first marker counts.
      {"opened portfolio: AAAAAAAAAAAAAAAAAAAAAAAAA opened portfolio: " + figures, std::string(23, 'A')},
      // The text ends 5 characters after the marker: the last 3 characters.
      {"xx opened portfolio: 123", "123"},
      // Ends exactly at the cut's start.
      {"opened portfolio: ", ""},
      // No marker, shorter than 18: empty.
      {"short page", ""},
      // No marker: 23 characters from position 18.
      {"0123456789abcdefghijklmnopqrstuvwxyzABCDEF", "hijklmnopqrstuvwxyzABCD"},
      // The marker is case-sensitive: this is a page without it.
      {"Opened Portfolio: " + figures, " 2 345,67 +1,23% 12:34:"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractQuote(c.stripped), c.quote) << c.stripped;
}

TEST(ComposeQuoteText, BlanksBecomeUnderscores) {
  EXPECT_EQ(ComposeQuoteText("", "2 345,67 +1,23%"), "_2_345,67_+1,23%");
  EXPECT_EQ(ComposeQuoteText("", ""), "_");
  EXPECT_EQ(ComposeQuoteText("a b", "c\r\nd e"), "a_b_c\r\nd_e");  // line breaks stay
  // The whole road from the page, as the cycle takes it.
  std::string page =
      "<html><body><table><tr><td>WIG20 opened portfolio</td><td>: 2 345,67 +1,23% 12:34:56"
      "</td></tr></table></body></html>";
  EXPECT_EQ(ComposeQuoteText("", ExtractQuote(StripTags(page))), "_2_345,67_+1,23%_12:34:5");
}

TEST(ReplaceAll, ScansOnceLeftToRight) {
  struct Case {
    const char *text, *from, *to, *result;
  } cases[] = {
      {"a b  c", " ", "_", "a_b__c"},
      {"aaa", "aa", "a", "aa"},  // replaced text is not scanned again
      {"abab", "ab", "abab", "abababab"},
      {"xyz", "", "_", "xyz"},  // nothing to look for
      {"", " ", "_", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.result) << c.text;
}

}  // namespace

TEST(FirstControlByte, FindsWhatATerminalOrAMessageWouldTakeAsControl) {
  struct Case {
    std::string quote;
    int at;
  } const cases[] = {
      {"2345,67 +1,23% 14:05:09", -1},
      {"2345,67\t+1,23%\r\n14:05", -1},  // tab and line breaks stay
      {"\xb1\xea\xb3\xa0\xff", -1},      // ISO-8859-2 letters, the no-break blank
      {std::string("2345\0", 5), 4},
      {"\x1b[2J", 0},
      {"ab\x7f", 2},
      {"a\x9b"
       "2J",
       1},
      {"a\x80", 1},
      {"a\x9f", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstControlByte(c.quote), c.at) << c.quote;
}
