/*
 * Turns the start at login on or off by writing or deleting one desktop entry in the user's
 * autostart folder. Switching and querying get the path from the same helper, and the file's
 * presence is the only state, so nothing is cached. Switching on records the running program's
 * path and the folder current at that moment, so any change of folder has to come first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/session.h"

namespace platform {

namespace {

// A relative XDG_CONFIG_HOME is ignored as if unset. The result is empty only when HOME is needed
// and is missing or empty; callers must check for that.
std::string AutostartFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string folder;
  if (config != nullptr && config[0] == '/') {
    folder = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    folder = std::string(home) + "/.config";
  }
  return folder + "/autostart/tervolin.desktop";
}

// A desktop entry's string value: backslash and control characters escaped.
std::string EntryString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// One argument of Exec: in double quotes, with ", `, $ and \ escaped, and %
// doubled; then the whole value escaped as a string.
std::string ExecArgument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  // Both layers apply in turn: the text a$b% becomes "a\$b%%" in quotes, and the string escape
  // then doubles the backslash, giving "a\\$b%%".
  return EntryString(quoted + "\"");
}

// Creates each parent in turn, from the top. The search starts at 1 to skip the root slash, and
// the part after the last slash is the file itself, so it is not created.
bool MakeFolders(const std::string& file) {
  for (std::size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
    const std::string folder = file.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

bool SetSessionStart(bool on, std::string& where, std::string& error) {
  where = AutostartFile();
  if (where.empty()) {
    error = "HOME is not set";
    return false;
  }
  if (!on) {
    if (unlink(where.c_str()) != 0 && errno != ENOENT) {
      error = std::strerror(errno);
      return false;
    }
    return true;
  }
  char program[4096];
  // readlink adds no terminator, so the path is later built from length.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  char* folder = getcwd(nullptr, 0);
  if (length <= 0 || folder == nullptr) {
    error = std::strerror(errno);
    std::free(folder);
    return false;
  }
  // Exec is parsed as a command line and needs the argument quoting; Path is a plain string value
  // and takes only the string escapes.
  const std::string entry =
      "[Desktop Entry]\nType=Application\nName=Tervolin\n"
      "Comment=Mails the WIG20 quote at a fixed interval\nExec=" +
      ExecArgument(std::string(program, static_cast<std::size_t>(length))) + "\nPath=" + EntryString(folder) +
      "\nIcon=tervolin\nTerminal=false\n";
  std::free(folder);
  // Written whole, then put in place: a session starting meanwhile never
  // reads half an entry.
  const std::string temporary = where + ".new";
  FILE* file = MakeFolders(where) ? std::fopen(temporary.c_str(), "w") : nullptr;
  bool ok = file != nullptr && std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
  // Closing flushes buffered data, so a full disk may show only here. fclose stands first so that
  // it runs even after a failed write.
  if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), where.c_str()) == 0;
  if (!ok) {
    // The error text is taken before the clean-up, which could overwrite errno.
    error = std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}

bool SessionStartIsOn() {
  const std::string file = AutostartFile();
  return !file.empty() && access(file.c_str(), F_OK) == 0;
}

bool RegisterForRestart() { return false; }  // a session manager restarts what it started

bool ChangeDirectoryToArgument(int /*index*/, const std::string& narrow) { return chdir(narrow.c_str()) == 0; }

}  // namespace platform
