/*
 * Turns a page's mark-up into display text with stateless functions that hand strings on:
 * ExtractQuote counts characters, so it needs what StripTags returns, not the raw page.
 */
#include "app/quote_text.h"

#include "framework/sysutils.h"

std::string StripTags(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool inTag = false;
  for (char c : text) {
    if (inTag) {
      if (c == '>') inTag = false;
    } else if (c == '<') {
      inTag = true;
    } else {
      out += c;
    }
  }
  return out;
}

std::string ExtractQuote(const std::string& stripped) {
  int p = Pos(QuoteMarker, stripped);  // 1-based, 0 when absent
  // A marker at position 5 gives 5 + 18 = 23, just past its 16 characters and the two after it.
  return Copy(stripped, p + QuoteOffset, QuoteLength);
}

std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to) {
  // An empty match would not move start on, so the loop would not end.
  if (from.empty()) return text;
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start);
    out += to;
    start = at + from.size();
  }
  out.append(text, start, std::string::npos);
  return out;
}

std::string ComposeQuoteText(const std::string& current, const std::string& quote) {
  return ReplaceAll(current + " " + quote, " ", "_");
}

int FirstControlByte(const std::string& quote) {
  for (size_t i = 0; i < quote.size(); ++i) {
    // Where char is signed, 0xE9 would be negative and pass for a control byte below 32.
    const unsigned char c = static_cast<unsigned char>(quote[i]);
    const bool lineBreakOrTab = c == '\t' || c == '\r' || c == '\n';
    if ((c < 32 && !lineBreakOrTab) || c == 127 || (c >= 0x80 && c <= 0x9F)) return static_cast<int>(i);
  }
  return -1;
}
