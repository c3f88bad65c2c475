/*
 * Converts integers and day-count dates to and from text or fields, folds and cuts 8-bit strings,
 * and prepares text for terminals and error boxes. The integer readers share ParseInteger and
 * differ in the range they accept and in how they report failure. Date and Time read the clock
 * through Now, which prefers the function held in ClockOverride. The escaping functions end in the
 * four-argument EscapeControlBytes, which asks Utf8CharLength which high bytes form whole
 * characters.
 */
#include "framework/sysutils.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "framework/exception.h"
#include "platform/system.h"

namespace {

// An optional sign ("+" only when `allowHex`), then decimal digits, or with
// `allowHex` "$" and hexadecimal digits; false for anything else or outside
// the range of long long.
bool ParseInteger(const std::string& text, bool allowHex, long long& out) {
  size_t i = 0;
  bool negative = false;
  // Consumes the sign and records whether it was a minus in one step.
  if (i < text.size() && (text[i] == '-' || (allowHex && text[i] == '+'))) negative = text[i++] == '-';
  int base = 10;
  if (allowHex && i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Refuses empty text and a sign or "$" with no digit after it.
  if (i >= text.size()) return false;
  unsigned long long value = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    // Tested before it is computed, so the product cannot wrap around.
    const unsigned long long limit = static_cast<unsigned long long>(LLONG_MAX) + 1;
    // The limit is 2^63, the magnitude of LLONG_MIN, one more than a positive result may have. It
    // holds for hexadecimal too, so "$FFFFFFFFFFFFFFFF" is refused, not read as -1.
    if (value > (limit - static_cast<unsigned>(digit)) / static_cast<unsigned>(base)) return false;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  // 9223372036854775808 gets through the loop but is valid only with a minus sign.
  if (!negative && value > static_cast<unsigned long long>(LLONG_MAX)) return false;
  // Negated as unsigned because 2^63 does not fit in a signed long long.
  out = negative ? static_cast<long long>(0ULL - value) : static_cast<long long>(value);
  return true;
}

EConvertError NotAnInteger(const std::string& text) {
  return EConvertError("'" + text + "' is not a valid integer value");
}

std::function<TDateTime()>& ClockOverride() {
  // A local static is built on first use, so the clock can be reached during static initialization
  // elsewhere.
  static std::function<TDateTime()> clock;
  return clock;
}

// Bytes from 0x80 up pass unchanged, so the bytes of UTF-8 letters are not altered.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

long long StrToInt64(const std::string& text) {
  long long value;
  if (!ParseInteger(text, false, value)) throw NotAnInteger(text);
  return value;
}

long long SignedOrHexToInt64(const std::string& text) {
  long long value;
  if (!ParseInteger(text, true, value)) throw NotAnInteger(text);
  return value;
}

int StrToInt(const std::string& text) {
  long long value;
  // The parse must come first: value is unset when it fails. "2147483648" parses as 64 bits and is
  // then refused by the range test.
  if (!ParseInteger(text, false, value) || value < INT_MIN || value > INT_MAX) throw NotAnInteger(text);
  return static_cast<int>(value);
}

int StrToIntDef(const std::string& text, int fallback) {
  long long value;
  if (!ParseInteger(text, false, value) || value < INT_MIN || value > INT_MAX) return fallback;
  return static_cast<int>(value);
}

std::string IntToStr(long long value) { return std::to_string(value); }

std::string UpperCase(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}

std::string LowerCase(const std::string& s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

int CompareText(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Unsigned bytes put 0x80 and up after ASCII. Folding to upper case puts "_" (95) after the
    // letters, so "ab" comes before "a_".
    unsigned char x = static_cast<unsigned char>(Upper(a[i]));
    unsigned char y = static_cast<unsigned char>(Upper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool SameText(const std::string& a, const std::string& b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string TrimLeft(const std::string& s) {
  // The unsigned cast below keeps bytes from 0x80 up; as negative chars they would count as
  // blanks.
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return s.substr(i);
}

std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && static_cast<unsigned char>(s[n - 1]) <= ' ') --n;
  return s.substr(0, n);
}

std::string Trim(const std::string& s) { return TrimLeft(TrimRight(s)); }

int Pos(const std::string& sub, const std::string& s) {
  // find would report an empty sub at offset 0, which would come out as position 1.
  if (sub.empty()) return 0;
  size_t p = s.find(sub);
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

std::string Copy(const std::string& s, int index, int count) {
  // Moving the index up does not shorten the count: Copy("abcdef", -1, 3) gives "abc".
  if (index < 1) index = 1;
  // substr throws for a start beyond the end, so that case returns early; substr itself limits a
  // count that is too long.
  if (count <= 0 || static_cast<size_t>(index) > s.size()) return std::string();
  return s.substr(static_cast<size_t>(index) - 1, static_cast<size_t>(count));
}

TDateTime EncodeDate(int year, int month, int day) {
  // Days from the civil date (proleptic Gregorian) to 1899-12-30.
  int y = year - (month <= 2 ? 1 : 0);
  // Years run from March, so a leap day falls at the end. Subtracting 399 makes the division round
  // down for negative years.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  int mp = (month + 9) % 12;
  // From March, every five months take 153 days; the formula gives month starts 0, 31, 61 and so
  // on. For 2027-01-04, mp is 10 and doy is 306 + 3 = 309.
  int doy = (153 * mp + 2) / 5 + day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days. For 2027-01-04, era 5 and doe 9805 give 20822 days since 1970,
  // and adding 25569 gives 46391.
  long days_since_1970 = static_cast<long>(era) * 146097 + doe - 719468;
  return static_cast<TDateTime>(days_since_1970 + 25569);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  // The 60.0 makes the arithmetic floating point: 6:00 is 21600000 / 86400000 = 0.25.
  return (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  long z = static_cast<long>(std::floor(value)) - 25569 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The value 46391 gives doe 9805, so (9805 - 6)
  // / 365 = 26, then doy 309 and 2027-01-04 again.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  double fraction = std::fabs(value - std::trunc(value));
  // Rounds because most times have no exact binary fraction; cutting off could lose a millisecond.
  long long ms = std::llround(fraction * 86400000.0);
  // Rounding up to a full day would give hour 24, while DecodeDate would still report the old
  // date.
  if (ms >= 86400000) ms = 86399999;
  hour = static_cast<int>(ms / 3600000);
  minute = static_cast<int>(ms / 60000 % 60);
  second = static_cast<int>(ms / 1000 % 60);
  millisecond = static_cast<int>(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  long days = static_cast<long>(std::floor(value));
  // 1899-12-30 was a Saturday (7).
  long r = ((days % 7) + 7) % 7;
  // Day 0 gives 6 + 1 = 7, Saturday; 46391 leaves remainder 2 and gives 2, Monday.
  return static_cast<int>((r + 6) % 7 + 1);
}

TDateTime Now() {
  if (ClockOverride()) return ClockOverride()();
  platform::SystemTime t = platform::GetLocalTime();
  // Date and time come from one reading, so midnight cannot fall between them.
  return EncodeDate(t.year, t.month, t.day) + EncodeTime(t.hour, t.minute, t.second, t.milliseconds);
}

TDateTime Date() { return std::floor(Now()); }

TDateTime Time() {
  // Reads the clock once, so both terms belong to the same day.
  TDateTime now = Now();
  return now - std::floor(now);
}

void SetClockForTesting(std::function<TDateTime()> clock) { ClockOverride() = std::move(clock); }

std::string TimeToStr(TDateTime value) {
  int h, m, s, ms;
  DecodeTime(value, h, m, s, ms);
  return platform::LongTimeText(h, m, s);
}

std::string DateTimeStamp(TDateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return stamp;
}

namespace {
// The length of the well-formed UTF-8 character at `at`, 0 when there is none.
size_t Utf8CharLength(const std::string& text, size_t at) {
  // Past the end this yields 0, which is no continuation byte, so a character cut short gets
  // length 0 without further bounds tests.
  auto byte = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  auto continuation = [](unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return c >= low && c <= high;
  };
  const unsigned char c = byte(at);
  if (c >= 0xC2 && c <= 0xDF) return continuation(byte(at + 1)) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // The second byte's range excludes overlong forms after E0 and surrogates after ED.
    const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
    return continuation(byte(at + 1), low, high) && continuation(byte(at + 2)) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    // Likewise excludes overlong forms after F0 and codes above U+10FFFF after F4.
    const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
    return continuation(byte(at + 1), low, high) && continuation(byte(at + 2)) && continuation(byte(at + 3)) ? 4 : 0;
  }
  // ASCII ends here too, so callers must deal with it first.
  return 0;
}
}  // namespace

std::string EscapeControlBytes(const std::string& text, bool keepLineBreaks) {
  return EscapeControlBytes(text, keepLineBreaks, platform::Utf8Output() ? TextOutput::Utf8 : TextOutput::EightBit);
}

std::string EscapeControlBytesOnly(const std::string& text) {
  return EscapeControlBytes(text, false, platform::Utf8Output() ? TextOutput::Utf8 : TextOutput::EightBit, false);
}

std::string EscapeControlBytes(const std::string& text, bool keepLineBreaks, TextOutput output,
                               bool escapeBackslashes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\\' && escapeBackslashes) {
      // Doubling keeps a literal "\x1b" in the text distinct from an escaped control byte.
      out += "\\\\";
    } else if (keepLineBreaks && c == '\r' && next == '\n') {
      out += '\n';  // a lone CR (which would let a text overwrite its line) is escaped below
      ++i;
    } else if (keepLineBreaks && (c == '\n' || c == '\t')) {
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // Must be tested before Utf8CharLength, which would accept C2 9B as a well-formed character
      // and let it through.
      escape(c);  // U+0080-U+009F: the C1 controls, as a UTF-8 terminal reads them
      escape(next);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (size_t length = output == TextOutput::Utf8 ? Utf8CharLength(text, i) : 0; length > 0) {
      out.append(text, i, length);  // a letter, whatever its bytes
      // The loop's own ++i steps over the last byte.
      i += length - 1;
    } else if (c <= 0x9F) {
      // With EightBit output, "ś" (C5 9B) keeps its C5 and shows the rest as "\x9b".
      escape(c);  // an 8-bit terminal takes 0x9B as ESC [
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

const char* const kBoxTextCutNote = "(... cut; the whole text is on standard error)";

std::string FitToBox(const std::string& text) {
  size_t end = 0;
  int lines = 1;
  size_t column = 0;
  while (end < text.size() && end < kBoxTextMaxBytes) {
    const char c = text[end];
    if (c == '\n' || c == '\r') {
      // Stops before taking the line break, so the kept part has no empty line at its end.
      if (lines == kBoxTextMaxLines) break;
      ++lines;
      column = 0;
      if (c == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    } else if (column == kBoxTextLineBytes) {
      // The box wraps a long line: each piece takes a line of the screen.
      if (lines == kBoxTextMaxLines) break;
      ++lines;
      // The current byte opens the new piece: byte 41 of a long line is column 1 of the next.
      column = 1;
    } else {
      ++column;
    }
    ++end;
  }
  // When end has reached the size, the search finds nothing and the text comes back unchanged.
  if (text.find_first_not_of("\r\n", end) == std::string::npos) return text;
  return text.substr(0, end) + "\n" + kBoxTextCutNote;
}

bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p++;
    if (c < 0x80) continue;
    int more;
    unsigned code, least;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1, code = c & 0x1F, least = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, code = c & 0x0F, least = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, code = c & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // Checked before the loop so that reading the continuation bytes cannot run past the end.
    if (end - p < more) return false;
    for (int i = 0; i < more; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
      code = code << 6 | (*p & 0x3F);
    }
    // The value least is the smallest code that needs this length, so E0 80 80, which decodes to
    // 0, fails. C5 9B decodes to 0x15B and passes.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return false;
  }
  return true;
}
