#include "coders/date_text.h"

#include <optional>

#include <cmath>
#include <cstring>

#include "platform/system.h"

const char* const DayNames[8] = {"", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[13] = {"",    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

namespace {

int PlainSearch(const std::string& sub, const std::string& text) {
  // std::string::find reports an empty needle at index 0, which would come out as position 1, so
  // it is turned into "not found" first.
  if (sub.empty()) return 0;
  std::size_t at = text.find(sub);
  return at == std::string::npos ? 0 : static_cast<int>(at) + 1;
}

// Lead bytes of the code page in use, read once at start-up.
struct LeadBytes {
  bool any = false;
  bool lead[256] = {};
  LeadBytes() {
    for (int b = 0x80; b <= 0xff; ++b) {
      lead[b] = platform::IsDBCSLeadByte(static_cast<unsigned char>(b));
      any = any || lead[b];
    }
  }
};
// Must stay above search_routine: initialisation within a file follows definition order, and that
// choice reads `any`.
const LeadBytes lead_bytes;

// Walks the text character by character so that a match can only start on
// the first byte of a character.
int MultiByteSearch(const std::string& sub, const std::string& text) {
  // The size test also keeps the unsigned subtraction below from wrapping.
  if (sub.empty() || sub.size() > text.size()) return 0;
  std::size_t last = text.size() - sub.size();
  for (std::size_t i = 0; i <= last;) {
    if (std::memcmp(text.data() + i, sub.data(), sub.size()) == 0) return static_cast<int>(i) + 1;
    i += lead_bytes.lead[static_cast<unsigned char>(text[i])] ? 2 : 1;
  }
  return 0;
}

using SearchRoutine = int (*)(const std::string&, const std::string&);

// Fixed once, before main runs (the code page does not change during a run).
const SearchRoutine search_routine = lead_bytes.any ? &MultiByteSearch : &PlainSearch;
const std::string temp_directory = platform::GetTempPath();

}  // namespace

TDateTime TimeZoneOffsetFromBias(int bias, int code) {
  if (code != 0 && code != 1 && code != 2) throw EIdFailedToRetreiveTimeZoneInfo();
  int magnitude = std::abs(bias);
  // EncodeTime gets hours below 24, and whole days are added separately since one day is 1.0. Bias
  // -60 gives 1:00, or +1/24; bias 330 gives 5:30, negated because it lies west of Greenwich.
  TDateTime t = EncodeTime(magnitude / 60 % 24, magnitude % 60, 0, 0) + magnitude / 60 / 24;
  return bias > 0 ? -t : t;
}

namespace {
std::optional<platform::TimeZoneInformation> pinned_zone;
}  // namespace

void SetTimeZoneForTesting(const platform::TimeZoneInformation* zone) {
  if (zone) pinned_zone = *zone;
  else pinned_zone.reset();
}

TDateTime LocalTimeZoneOffset() {
  platform::TimeZoneInformation info = pinned_zone ? *pinned_zone : platform::GetTimeZoneInformation();
  return TimeZoneOffsetFromBias(info.bias, info.code);
}

std::string FormatZoneOffset(TDateTime offset, bool allowGmt) {
  if (offset == 0.0 && allowGmt) return "GMT";
  // Rounding comes before the division because a day fraction is seldom exact: an hour that came
  // back as 3599.9999 seconds would otherwise be cut to 59 minutes.
  long long seconds = std::llround(std::fabs(offset) * 86400.0);
  long long minutes = seconds / 60;
  return Format("%c%02lld%02lld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string FormatInternetDate(TDateTime value, bool allowGmt) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  std::string time = Format("%02d:%02d:%02d", hour, minute, second);
  std::string zone = FormatZoneOffset(LocalTimeZoneOffset(), allowGmt);
  return Format("%s, %d %s %d %s %s", DayNames[DayOfWeek(value)], day, MonthNames[month], year, time.c_str(),
                zone.c_str());
}

std::string ExtractUpTo(std::string& input, const std::string& delimiter, bool remove, bool caseSensitive) {
  std::size_t pos;  // 1-based, 0 = absent
  if (delimiter.size() == 1 && delimiter[0] == '\0') {
    std::size_t at = input.find('\0');
    pos = at == std::string::npos ? 0 : at + 1;
  } else if (caseSensitive) {
    pos = static_cast<std::size_t>(FindSubstring(delimiter, input));
  } else {
    // Both sides are folded in copies; as folding ASCII letters keeps the length, the position
    // found also fits the untouched input.
    pos = static_cast<std::size_t>(FindSubstring(UpperCase(delimiter), UpperCase(input)));
  }
  if (pos == 0) {
    std::string result = input;
    if (remove) input.clear();
    return result;
  }
  // With input "a, b" and delimiter ", " pos is 2: "a" is returned and three bytes are erased,
  // leaving "b".
  std::string result = input.substr(0, pos - 1);
  if (remove) input.erase(0, pos - 1 + delimiter.size());
  return result;
}

int FindSubstring(const std::string& substring, const std::string& text) { return search_routine(substring, text); }

std::size_t FindInMemory(const std::string& substring, const void* block, std::size_t size) {
  std::size_t n = substring.size();
  if (n == 0 || n > size) return 0;
  const char* base = static_cast<const char*>(block);
  const char* p = base;
  const char* last = base + (size - n);
  const char first = substring[0];
  // memchr finds candidates for the first byte; memcmp checks the rest.
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, first, static_cast<std::size_t>(last - p) + 1));
    if (p == nullptr) return 0;
    if (n == 1 || std::memcmp(p + 1, substring.data() + 1, n - 1) == 0) return static_cast<std::size_t>(p - base) + 1;
    ++p;
  }
  return 0;
}

void TIdReadMemoryStream::SetPointer(const void* block, long long size) {
  // The base class takes a non-const pointer, hence the cast; Write stores nothing, so it leaves
  // the block unchanged.
  TCustomMemoryStream::SetPointer(static_cast<char*>(const_cast<void*>(block)), size);
  position_ = 0;
}

long long TIdReadMemoryStream::Write(const void*, long long) { return 0; }

bool IsMainThread() { return platform::IsMainThread(); }

std::string MakeTempFileName(const std::string& directory) {
  std::string dir = directory;
  if (dir.empty()) {
    dir = temp_directory;
  } else if (dir.back() != '/' && dir.back() != platform::PathDelimiter()) {
    dir += platform::PathDelimiter();
  }
  return platform::GetTempFileName(dir, "Vup");
}
