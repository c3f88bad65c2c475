// Operating-system services on Windows: each is the system call of the same
// name, with its numbers passed through.
#include "platform/win32_native.h"

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "platform/system.h"

namespace platform {

namespace {

// Recorded while the program starts: static initialisation runs on the
// thread the system started the process on, before any other thread exists.
const DWORD main_thread = GetCurrentThreadId();

// Libraries loaded at run time come from the system folder only (not from
// the program's folder, a Downloads folder, nor the working folder), they
// and what they load in turn. Windows 7 has the call with its loader update.
const bool system_libraries_only = [] {
  using SetDirectories = BOOL(WINAPI*)(DWORD);
  auto set = reinterpret_cast<SetDirectories>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  return set != nullptr && set(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}();

}  // namespace

void Sleep(unsigned ms) { ::Sleep(ms); }

// The performance counter rather than GetTickCount64, which older Windows lacks.
std::uint64_t GetTickCount64() {
  static const long long frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency);
}

SystemTime GetLocalTime() {
  SYSTEMTIME t{};
  ::GetLocalTime(&t);
  return SystemTime{t.wYear, t.wMonth, t.wDay, t.wDayOfWeek, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::string LongTimeText(int hour, int minute, int second) {
  SYSTEMTIME t{};
  t.wYear = 2000;
  t.wMonth = 1;
  t.wDay = 1;
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  wchar_t wide[128];
  const int length = GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &t, nullptr, wide, 128);
  if (length <= 1) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
  }
  // Into the program's 8-bit text, the ANSI code page, as every window text.
  const int size = WideCharToMultiByte(CP_ACP, 0, wide, length - 1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, length - 1, text.data(), size, nullptr, nullptr);
  return text;
}

bool IsMainThread() { return GetCurrentThreadId() == main_thread; }

TimeZoneInformation GetTimeZoneInformation() {
  TIME_ZONE_INFORMATION tz{};
  DWORD code = ::GetTimeZoneInformation(&tz);
  if (code == TIME_ZONE_ID_INVALID) return TimeZoneInformation{0, 0};
  // The bias in force now: the zone's bias plus the standard or daylight one.
  int bias = static_cast<int>(tz.Bias);
  if (code == TIME_ZONE_ID_STANDARD) bias += static_cast<int>(tz.StandardBias);
  if (code == TIME_ZONE_ID_DAYLIGHT) bias += static_cast<int>(tz.DaylightBias);
  return TimeZoneInformation{bias, static_cast<int>(code)};
}

// Large pages on Windows need a privilege the program does not hold.
bool AdviseHugePages(void*, std::size_t) { return false; }

LocaleId GetThreadLocale() {
  LANGID language = LANGIDFROMLCID(::GetThreadLocale());
  return LocaleId{PRIMARYLANGID(language), SUBLANGID(language)};
}

char PathDelimiter() { return '\\'; }

std::string GetTempPath() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetTempPathA(sizeof path, path);
  if (n == 0 || n > MAX_PATH) return ".\\";
  std::string out(path, n);
  if (out.back() != '\\' && out.back() != '/') out += '\\';
  return out;
}

std::string GetTempFileName(const std::string& directory, const std::string& prefix) {
  char name[MAX_PATH + 1] = {};
  // The system takes the first three characters of the prefix.
  if (GetTempFileNameA(directory.c_str(), prefix.c_str(), 0, name) == 0) return std::string();
  return name;
}

bool IsDBCSLeadByte(unsigned char byte) { return ::IsDBCSLeadByte(byte) != 0; }

bool DoubleByteCodeSet() {
  switch (GetACP()) {
    case 932:
    case 936:
    case 949:
    case 950: return true;
    default: return false;
  }
}

bool Utf8Output() { return GetConsoleOutputCP() == CP_UTF8; }

bool ExecProgramBeside(const std::string& /*name*/, const std::vector<std::string>& /*arguments*/) { return false; }

bool ShellOpen(const std::string& target) {
  // Results above 32 mean the shell took the request.
  auto rc =
      reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", target.c_str(), nullptr, nullptr, SW_SHOWMAXIMIZED));
  return rc > 32;
}

namespace {
// advapi32's RtlGenRandom, exported as SystemFunction036.
extern "C" BOOLEAN NTAPI SystemFunction036(PVOID buffer, ULONG length);
}  // namespace

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && !SystemFunction036(&out[0], static_cast<ULONG>(count)))
    throw std::runtime_error("the system's random source failed");
  return out;
}

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
  std::cerr << prompt << std::flush;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  const bool console = GetConsoleMode(input, &mode) != 0;
  if (console) SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  const bool ok = static_cast<bool>(std::getline(std::cin, *line));
  if (console) {
    SetConsoleMode(input, mode);
    std::cerr << std::endl;
  }
  if (ok && !line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace platform
