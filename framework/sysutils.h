// Conversions, 8-bit text helpers and date-time values of the run-time library.
//
// Date-time values are day counts since 30 December 1899 as doubles, the
// fraction being the time of day.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using TDateTime = double;

// Decimal text to integer: an optional "-" and then decimal digits only (no
// blanks, no "+", no hexadecimal), within the result's range; anything else
// raises EConvertError "'<text>' is not a valid integer value".
int StrToInt(const std::string& text);
long long StrToInt64(const std::string& text);
int StrToIntDef(const std::string& text, int fallback);
// The wider form that address texts allow: an optional "-" or "+", then
// decimal digits, or "$" and hexadecimal digits. Same error otherwise.
long long SignedOrHexToInt64(const std::string& text);
std::string IntToStr(long long value);

// ASCII case folding, as the run-time library's plain (non-locale) variants do.
std::string UpperCase(const std::string& s);
std::string LowerCase(const std::string& s);
int CompareText(const std::string& a, const std::string& b);  // <0, 0, >0 ignoring case
bool SameText(const std::string& a, const std::string& b);
// Trim removes characters up to and including blank (control characters too).
std::string Trim(const std::string& s);
std::string TrimLeft(const std::string& s);
std::string TrimRight(const std::string& s);
// 1-based position of `sub` in `s`, 0 when absent (an empty `sub` is absent).
int Pos(const std::string& sub, const std::string& s);
// 1-based, count-limited substring that never throws (as the run-time library's Copy).
std::string Copy(const std::string& s, int index, int count);

// Text from outside (a server's reply, a page) made safe for a terminal or
// a log: control bytes and backslashes escaped ("\x1b", "\\"). Controls
// are 0-31, 127, the C1 controls U+0080-U+009F in UTF-8 (C2 80-C2 9F,
// escaped as "\xc2\x9b"), and the bytes 0x80-0x9F, which an 8-bit
// terminal takes as C1 controls (0x9B as ESC [); for UTF-8 output those
// bytes stay where they are part of a well-formed UTF-8 character ("ś" is
// C5 9B). With `keepLineBreaks`, CR LF becomes LF and LF and tab stay; a
// lone CR is escaped (it would let a text overwrite its own line). The
// two-argument form asks the platform what the output is (Utf8Output).
enum class TextOutput { Utf8, EightBit };
std::string EscapeControlBytes(const std::string& text, bool keepLineBreaks, TextOutput output,
                               bool escapeBackslashes = true);
std::string EscapeControlBytes(const std::string& text, bool keepLineBreaks = false);
// The same on one line, backslashes left as they are: for a line whose
// backslashes are its own (a Windows path in a log line).
std::string EscapeControlBytesOnly(const std::string& text);

// An error box's text, cut to what fits a screen: at most kBoxTextMaxLines
// lines (CR LF, LF or a lone CR ends a line; a line longer than
// kBoxTextLineBytes counts as one line for each piece of that length, as the
// box wraps it) and kBoxTextMaxBytes bytes, the cut marked with
// kBoxTextCutNote. A server's reply may be any length; the box's OK button
// must stay on the screen. The whole text goes to standard error.
constexpr size_t kBoxTextMaxBytes = 1000;
constexpr int kBoxTextMaxLines = 25;
constexpr size_t kBoxTextLineBytes = 40;
extern const char* const kBoxTextCutNote;
std::string FitToBox(const std::string& text);

// Whether `text` is well-formed UTF-8 (shortest forms, no surrogates, at
// most U+10FFFF); plain ASCII is.
bool IsUtf8(const std::string& text);

// The clock. Tests may replace it; Now() then returns the replacement's value.
TDateTime Now();
TDateTime Date();
// The current time of day as a fraction of a day.
TDateTime Time();
void SetClockForTesting(std::function<TDateTime()> clock);  // empty: the real clock

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);
// The time of day in the user's long time format (platform::LongTimeText):
// "14:05:09" under the C locale, "2:05:09 PM" under a United States one.
std::string TimeToStr(TDateTime value);
// "2027-01-04 14:15:09": the date and time a line of a log starts with, the
// same under every locale.
std::string DateTimeStamp(TDateTime value);
