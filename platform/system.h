// Small operating-system services: time and its text, sleeping, the main-thread test,
// time-zone information, the thread locale, temporary files, the code page's
// lead bytes and the shell's "open" verb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

void Sleep(unsigned ms);
// Milliseconds from an arbitrary fixed point; never goes backwards.
std::uint64_t GetTickCount64();

// Local wall-clock time, broken down. `weekday` 0 = Sunday.
struct SystemTime {
  int year, month, day, weekday, hour, minute, second, milliseconds;
};
SystemTime GetLocalTime();
// A time of day in the user's long time format: on Windows that of the
// user's locale, elsewhere the time format of the locale the environment
// names for LC_TIME (LC_ALL, LC_TIME, LANG). "14:05:09" under the C locale;
// "2:05:09 PM" or "02:05:09 PM" under a United States one.
std::string LongTimeText(int hour, int minute, int second);

// True on the process's main thread, the one the system started the program
// on, whichever thread asks and whenever.
bool IsMainThread();

// Time-zone information of the zone in force now: `bias` in minutes as
// Windows gives it (UTC = local time + bias), and the code 0 (unknown: no
// daylight saving in this zone), 1 (standard time now), 2 (daylight time now).
// Cheap to call per message. Where reading the zone is costly (POSIX: the
// zone file) the answer is kept, and read again when TZ changes or a new
// quarter hour of UTC begins (where standard and daylight time meet), which
// also picks up a new system zone within 15 minutes.
struct TimeZoneInformation {
  int bias;
  int code;
};
TimeZoneInformation GetTimeZoneInformation();

// Asks the system to back the whole huge pages (2 MiB) inside the block with
// huge pages when it touches them first, sparing most page faults of a large
// fresh buffer. Only advice: returns false where the system has none or the
// block holds no whole huge page, and the block works the same either way.
bool AdviseHugePages(void* block, std::size_t size);

// Primary language and sublanguage of the thread's locale, as Windows
// numbers them (LANG_POLISH = 0x15, LANG_JAPANESE = 0x11, ...), derived from
// the environment's locale (LC_ALL, LC_CTYPE, LANG).
struct LocaleId {
  int primaryLanguage;
  int subLanguage;
};
LocaleId GetThreadLocale();

// The separator between a folder and a name ('/' on POSIX, '\\' on Windows,
// which also takes '/').
char PathDelimiter();
// The directory for temporary files, with a trailing path separator.
std::string GetTempPath();
// Creates a new empty file with a unique name in `directory`, whose name
// starts with `prefix`; returns its full name, empty on failure.
std::string GetTempFileName(const std::string& directory, const std::string& prefix);

// True when `byte` starts a two-byte character in the ANSI code page in use
// (single-byte code pages have none; neither has UTF-8).
bool IsDBCSLeadByte(unsigned char byte);
// Whether the text of the user's locale is in an East Asian double-byte code
// set (Shift_JIS, GBK, Big5, UHC and their EUC relatives), decided from the
// code set, not the language: ja_JP.UTF-8 text is UTF-8.
bool DoubleByteCodeSet();

// Whether text written to the terminal is read as UTF-8 (POSIX: the
// environment's locale names UTF-8; Windows: the console's output code page
// is 65001). Elsewhere each byte is a character of an 8-bit set, where the
// bytes 0x80-0x9F may be control codes.
bool Utf8Output();

// Asks the desktop to open `target` (a web address) with its default program.
// Returns false when that could not even be started.
bool ShellOpen(const std::string& target);

// `count` bytes from the system's random source (getrandom, RtlGenRandom),
// for the secrets of a sign-in. Raises std::runtime_error when it fails.
std::string RandomBytes(std::size_t count);

// Reads one line from the terminal (the console) without echoing it, after
// writing `prompt` to standard error; the line end is not part of it. Reads
// standard input as it is when that is no terminal. False at end of input.
bool ReadHiddenLine(const std::string& prompt, std::string* line);

// Replaces this process with the program `name` in this program's own
// folder, started with `arguments`, in the same working folder and
// environment. Returns false, and this program goes on, when there is no
// such program there, when it is this very program, or when it cannot be
// started. Windows has no such replacement: always false there.
bool ExecProgramBeside(const std::string& name, const std::vector<std::string>& arguments);

}  // namespace platform
