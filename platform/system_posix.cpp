#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

extern char** environ;

namespace platform {

namespace {

// Language part of a POSIX locale name ("pl_PL.ISO-8859-2" -> "pl", "PL").
struct LocaleName {
  std::string language, territory;
};

LocaleName ParseLocale(const std::string& name) {
  LocaleName out;
  size_t end = name.find_first_of(".@");
  std::string base = name.substr(0, end);
  size_t us = base.find('_');
  out.language = base.substr(0, us);
  if (us != std::string::npos) out.territory = base.substr(us + 1);
  return out;
}

TimeZoneInformation ReadTimeZoneInformation() {
  tzset();
  time_t now = time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int bias = static_cast<int>(-local.tm_gmtoff / 60);
  // Does this zone observe daylight saving at all? Look at both solstices.
  bool observes = false;
  std::tm probe = local;
  for (int month : {0, 6}) {
    probe = std::tm{};
    probe.tm_year = local.tm_year;
    probe.tm_mon = month;
    probe.tm_mday = 15;
    probe.tm_hour = 12;
    probe.tm_isdst = -1;
    time_t t = mktime(&probe);
    std::tm check{};
    localtime_r(&t, &check);
    observes = observes || check.tm_isdst > 0;
  }
  int code = !observes ? 0 : (local.tm_isdst > 0 ? 2 : 1);
  return TimeZoneInformation{bias, code};
}

}  // namespace

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint64_t GetTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}

SystemTime GetLocalTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return SystemTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
                    tm.tm_hour,        tm.tm_min,     tm.tm_sec,  static_cast<int>(ts.tv_nsec / 1000000)};
}

// The system records the main thread when it starts the process: its
// thread id is the process id, whichever thread asks first.
std::string LongTimeText(int hour, int minute, int second) {
  // The environment's locale for this one category, whatever the process's
  // own is: the window (whose toolkit takes the environment's locale) and
  // --once (which keeps the C locale) write the same time.
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
  std::tm time{};
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  time.tm_mday = 1;
  time.tm_year = 100;
  time.tm_isdst = -1;
  char text[128];
  std::size_t length = 0;
  if (locale != static_cast<locale_t>(nullptr)) {
    length = strftime_l(text, sizeof text, nl_langinfo_l(T_FMT, locale), &time, locale);
    freelocale(locale);
  }
  if (length == 0) length = std::strftime(text, sizeof text, "%H:%M:%S", &time);
  return std::string(text, length);
}

bool IsMainThread() {
  // Asked between every piece of a wait: two system calls once a thread.
  thread_local const bool main = ::gettid() == ::getpid();
  return main;
}

TimeZoneInformation GetTimeZoneInformation() {
  // Reading the zone looks at the zone file several times. The answer only
  // changes with TZ, with the system's zone file, and where standard and
  // daylight time meet, which always falls on a quarter hour of UTC; so it
  // is read again when TZ differs or a new quarter hour has begun (a new
  // zone file is thus seen within 15 minutes), not on every call.
  static std::mutex lock;
  static bool known = false;
  static std::time_t quarter = 0;
  static std::string zone;
  static TimeZoneInformation answer{};
  const char* tz = std::getenv("TZ");
  const std::string tzText = tz != nullptr ? std::string("=").append(tz) : std::string();
  const std::time_t now = time(nullptr) / 900;
  std::lock_guard<std::mutex> hold(lock);
  if (!known || now != quarter || tzText != zone) {
    answer = ReadTimeZoneInformation();
    known = true;
    quarter = now;
    zone = tzText;
  }
  return answer;
}

bool AdviseHugePages(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + size) & ~(kHugePage - 1);
  if (size < kHugePage || end <= first) return false;
  return madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE) == 0;
#else
  (void)block;
  (void)size;
  return false;
#endif
}

// The locale's name from the environment, as the C library would take it.
std::string LocaleNameFromEnvironment() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') return v;
  }
  return "C";
}

LocaleId GetThreadLocale() {
  LocaleName n = ParseLocale(LocaleNameFromEnvironment());
  // Windows primary language numbers and the sublanguages the system tells apart.
  struct Entry {
    const char* language;
    int primary;
  } static const table[] = {
      {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"zh", 0x04}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07}, {"el", 0x08},
      {"en", 0x09}, {"es", 0x0a}, {"fi", 0x0b}, {"fr", 0x0c}, {"he", 0x0d}, {"hu", 0x0e}, {"is", 0x0f}, {"it", 0x10},
      {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13}, {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18},
      {"ru", 0x19}, {"hr", 0x1a}, {"sk", 0x1b}, {"sq", 0x1c}, {"sv", 0x1d}, {"th", 0x1e}, {"tr", 0x1f}, {"ur", 0x20},
      {"id", 0x21}, {"uk", 0x22}, {"be", 0x23}, {"sl", 0x24}, {"et", 0x25}, {"lv", 0x26}, {"lt", 0x27}, {"fa", 0x29},
      {"vi", 0x2a}, {"hy", 0x2b}, {"az", 0x2c}, {"eu", 0x2d}, {"mk", 0x2f}, {"af", 0x36}, {"ka", 0x37}, {"hi", 0x39},
  };
  for (const Entry& e : table) {
    if (n.language != e.language) continue;
    int sub = 1;              // SUBLANG_DEFAULT
    if (e.primary == 0x04) {  // Chinese: traditional 1 (TW), simplified 2, Hong Kong 3, Singapore 4
      sub = n.territory == "TW" ? 1 : n.territory == "HK" ? 3 : n.territory == "SG" ? 4 : 2;
    } else if (e.primary == 0x1a && n.territory == "RS") {
      sub = 2;  // Serbian (Latin)
    }
    return LocaleId{e.primary, sub};
  }
  // "C", "POSIX" and unknown languages: neutral language, default sublanguage.
  return LocaleId{0x00, 1};
}

char PathDelimiter() { return '/'; }

std::string GetTempPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path;
}

std::string GetTempFileName(const std::string& directory, const std::string& prefix) {
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != '/') pattern += '/';
  pattern += prefix + "XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return std::string();
  close(fd);
  return pattern;
}

// The code set a locale name gives ("pl_PL.UTF-8@x" -> "utf8"), empty when none.
std::string CodeSetOf(const std::string& name) {
  const std::string::size_type dot = name.find('.');
  std::string codeSet;
  if (dot != std::string::npos) {
    for (char c : name.substr(dot + 1, name.find('@', dot) - dot - 1))
      if (c != '-' && c != '_') codeSet += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return codeSet;
}

bool Utf8Output() { return CodeSetOf(LocaleNameFromEnvironment()) == "utf8"; }

bool DoubleByteCodeSet() {
  const std::string name = LocaleNameFromEnvironment();
  const std::string codeSet = CodeSetOf(name);
  // Without a code set the language's own (ja_JP: EUC-JP, zh_TW: Big5, ...).
  if (codeSet.empty()) {
    const std::string language = ParseLocale(name).language;
    return language == "ja" || language == "zh" || language == "ko";
  }
  static const char* const kDoubleByte[] = {"sjis",    "shiftjis", "cp932", "eucjp", "gbk",       "gb2312",
                                            "gb18030", "euccn",    "cp936", "big5",  "big5hkscs", "cp950",
                                            "euctw",   "euckr",    "uhc",   "cp949"};
  for (const char* set : kDoubleByte)
    if (codeSet == set) return true;
  return false;
}

bool IsDBCSLeadByte(unsigned char byte) {
  // Only the East Asian double-byte code sets have lead bytes, taken as the
  // Windows code page of the language (Shift_JIS for Japanese, GBK, Big5,
  // UHC); UTF-8 has none, whatever the language.
  if (!DoubleByteCodeSet()) return false;
  LocaleId id = GetThreadLocale();
  switch (id.primaryLanguage) {
    case 0x11: return (byte >= 0x81 && byte <= 0x9f) || (byte >= 0xe0 && byte <= 0xfc);
    case 0x04:
    case 0x12: return byte >= 0x81 && byte <= 0xfe;
    default: return false;
  }
}

bool ExecProgramBeside(const std::string& name, const std::vector<std::string>& arguments) {
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return false;
  self[length] = '\0';
  std::string path(self);
  path = path.substr(0, path.rfind('/') + 1) + name;
  struct stat ours, theirs;
  if (stat(self, &ours) != 0 || stat(path.c_str(), &theirs) != 0) return false;
  if (ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino) return false;  // would start itself again
  if (!S_ISREG(theirs.st_mode) || access(path.c_str(), X_OK) != 0) return false;
  std::vector<std::string> texts{path};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  for (std::string& text : texts) args.push_back(text.data());
  args.push_back(nullptr);
  execv(path.c_str(), args.data());
  return false;
}

bool ShellOpen(const std::string& target) {
  // The address goes to the opener as one argument, never through a shell.
  const char* argv[] = {"xdg-open", target.c_str(), nullptr};
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Reap it in the background so no zombie stays behind.
  std::thread([pid] {
    int status;
    waitpid(pid, &status, 0);
  }).detach();
  return true;
}

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = getrandom(&out[done], count - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw std::runtime_error("the system's random source failed");
    done += static_cast<std::size_t>(got);
  }
  return out;
}

bool ReadHiddenLine(const std::string& prompt, std::string* line) {
  std::cerr << prompt << std::flush;
  termios saved{};
  const bool terminal = isatty(0) && tcgetattr(0, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(0, TCSAFLUSH, &quiet);
  }
  const bool ok = static_cast<bool>(std::getline(std::cin, *line));
  if (terminal) tcsetattr(0, TCSAFLUSH, &saved);
  if (ok && !line->empty() && line->back() == '\r') line->pop_back();
  return ok;
}

}  // namespace platform
