// Shared text helpers of the transport, mail and coder code: the Internet
// (RFC 822) date with the local zone offset, cutting a leading token off a
// string, text and memory searches, a read-only stream over foreign memory,
// the main-thread test and temporary file names.
//
// Positions returned here are 1-based and 0 means "not found", as the callers
// (address, header and reply parsers) expect.
#pragma once

#include <cstddef>
#include <string>

#include "framework/streams.h"
#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "platform/system.h"

// Raised by LocalTimeZoneOffset when the system's zone answer is unusable.
class EIdFailedToRetreiveTimeZoneInfo : public EIdException {
 public:
  EIdFailedToRetreiveTimeZoneInfo() : EIdException("Failed attempting to retrieve time zone information.") {}
};

// English names, independent of the user's locale. DayNames[1] is "Sun"
// (index 0 unused), MonthNames[1] is "Jan".
extern const char* const DayNames[8];
extern const char* const MonthNames[13];

// RFC 822 date of a local date-time, e.g. "Mon, 14 Dec 2026 09:11:23 +0100".
// The zone is the one in force now, not the one at `value`. allowGmt lets a
// zero offset be written "GMT". Raises EIdFailedToRetreiveTimeZoneInfo.
std::string FormatInternetDate(TDateTime value, bool allowGmt = false);

// Local time minus UTC as a date-time value (fraction of a day), positive
// east of Greenwich. Asks the system on every call.
TDateTime LocalTimeZoneOffset();
// Tests pin the zone with this (null: the system's zone again).
void SetTimeZoneForTesting(const platform::TimeZoneInformation* zone);
// The same computation from an explicit answer of the system: `bias` in
// minutes (UTC = local + bias) and the zone code 0 (no daylight saving),
// 1 (standard time), 2 (daylight time). The platform reports the bias in
// force, so the standard and daylight corrections are already in it.
TDateTime TimeZoneOffsetFromBias(int bias, int code);

// "+hhmm" / "-hhmm" (seconds dropped), or "GMT" for exactly zero with allowGmt.
std::string FormatZoneOffset(TDateTime offset, bool allowGmt = false);

// Returns the text in front of the first `delimiter` in `input` (all of it
// when absent). With `remove` the input becomes what follows the delimiter
// (empty when absent). A delimiter of the single byte 0 is searched as a
// plain byte whatever `caseSensitive` says; a case-insensitive search folds
// only ASCII letters.
std::string ExtractUpTo(std::string& input, const std::string& delimiter = " ", bool remove = true,
                        bool caseSensitive = true);

// 1-based position of `substring` in `text`, 0 when absent or when the
// substring is empty. With a double-byte code page in use a match starting
// on the second byte of a double-byte character does not count; which search
// applies is decided once, at start-up.
int FindSubstring(const std::string& substring, const std::string& text);

// 1-based offset + 1 of the first occurrence of `substring` in the block, 0
// when absent, empty or longer than the block.
std::size_t FindInMemory(const std::string& substring, const void* block, std::size_t size);

// A read-only stream over a block of memory it does not own; the caller keeps
// the block alive while the stream is used. Writes store nothing.
class TIdReadMemoryStream : public TCustomMemoryStream {
 public:
  // Attaches the block and rewinds to position 0.
  void SetPointer(const void* block, long long size);
  long long Write(const void* buffer, long long count) override;
};

// True on the program's main (user-interface) thread.
bool IsMainThread();

// Creates a new empty file with a unique name ("Vup" prefix) in `directory`
// (the system's temporary directory when empty) and returns its full path;
// empty when the file could not be created.
std::string MakeTempFileName(const std::string& directory = std::string());
