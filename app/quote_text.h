// Turning the quote page into the text the window shows and mails: strip the
// mark-up, cut the quote behind a fixed marker, turn blanks into "_".
// Pure functions on 8-bit text.
#pragma once

#include <string>

// The quote starts this many characters after the first character of the
// marker (the marker and the two characters after it, ": ", are skipped)
// and is this long.
inline constexpr const char* QuoteMarker = "opened portfolio";
inline constexpr int QuoteOffset = 18;
inline constexpr int QuoteLength = 23;

// Drops everything from a "<" up to and including the next ">". A ">"
// outside a tag is kept; an unfinished tag at the end is dropped. Entities
// are not decoded; line breaks and tabs stay.
std::string StripTags(const std::string& text);

// The 23 characters from 18 past the first marker (fewer at the end of the
// text). Without the marker the cut starts at position 18 of the text, as the
// 1-based search result 0 gives: a page without the marker is not a failure.
std::string ExtractQuote(const std::string& stripped);

// Replaces every occurrence of `from`, left to right, never re-scanning
// replaced text. An empty `from` replaces nothing.
std::string ReplaceAll(const std::string& text, const std::string& from, const std::string& to);

// The box's text after a fetch: the current text, a blank and the quote, with
// every blank then turned into "_".
std::string ComposeQuoteText(const std::string& current, const std::string& quote);

// The index of the first control byte in `quote` (0-31 but tab, CR and LF;
// 127; the C1 controls 0x80-0x9F), -1 when it has none: such a quote is no
// quote and is neither shown nor mailed.
int FirstControlByte(const std::string& quote);
