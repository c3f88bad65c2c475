// Files on Windows: the system's file handles behind the C run-time's
// descriptor numbers (what platform/file.h hands out), opened so that other
// programs may go on reading the file, and reading a file another program has
// open.
#include "platform/win32_native.h"

#include <fcntl.h>
#include <io.h>

#include <string>

#include "platform/file.h"

namespace platform {

namespace {

thread_local std::string last_error;

// Takes the code as an argument, so callers can fetch GetLastError before a clean-up call replaces
// it, or pass a code of their own. Returns -1 so that a caller can fail in one statement.
int Fail(DWORD code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  // A code the system has no text for is still reported by number, as in "error 12345".
  last_error = n > 0 ? std::string(text, n) : "error " + std::to_string(code);
  return -1;
}

::HANDLE Handle(int fd) { return reinterpret_cast<::HANDLE>(_get_osfhandle(fd)); }

// Opens a system handle and wraps it in a C run-time descriptor. From then on the descriptor owns
// the handle, and closing the descriptor closes both. crtFlags must agree with the access asked
// for; _O_BINARY keeps the run-time from translating line ends.
int Open(const std::string& name, DWORD access, DWORD share, DWORD disposition, int crtFlags) {
  ::HANDLE h = CreateFileA(name.c_str(), access, share, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == native::InvalidHandle()) return Fail(GetLastError());
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags | _O_BINARY);
  // No descriptor took the handle over, so it is still ours to close.
  if (fd < 0) {
    CloseHandle(h);
    // _open_osfhandle reports through errno and not GetLastError, hence the fixed code.
    return Fail(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

}  // namespace

int OpenFile(const std::string& name, FileAccess access) {
  // Readers share with readers and writers; a writer lets others read.
  switch (access) {
    case FileAccess::Read:
      // Sharing writes lets this open succeed while a writer has the file. FILE_SHARE_DELETE is
      // not given in any of these modes, so Windows refuses to delete or rename the file while it
      // is open.
      return Open(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, _O_RDONLY);
    // Without FILE_SHARE_WRITE, a second open for writing fails for as long as this one lasts.
    case FileAccess::Write: return Open(name, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, _O_WRONLY);
    case FileAccess::ReadWrite:
      return Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, _O_RDWR);
  }
  // Reached only by a value outside the enumerators handled above.
  return Fail(ERROR_INVALID_PARAMETER);
}

int OpenRegularFile(const std::string& name, bool* notFound) {
  if (notFound != nullptr) *notFound = false;
  ::HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == native::InvalidHandle()) {
    // Saved once, as both the notFound test and the error text need it.
    const DWORD code = GetLastError();
    if (notFound != nullptr) *notFound = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    return Fail(code);
  }
  // A pipe or a device under the name (a console, a serial port) is no file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    last_error = "not a regular file";
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return Fail(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

int CreateFile(const std::string& name) {
  // CREATE_ALWAYS empties an existing file, matching O_CREAT with O_TRUNC.
  return Open(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, _O_RDWR);
}

long long ReadFile(int fd, void* buffer, long long count) {
  ::HANDLE h = Handle(fd);
  if (h == native::InvalidHandle()) return Fail(ERROR_INVALID_HANDLE);
  char* p = static_cast<char*>(buffer);
  long long done = 0;
  while (done < count) {
    // The system call counts in a 32-bit DWORD, so large requests go in pieces of at most 1 GiB:
    // 2.5 GiB takes rounds of 1, 1 and 0.5.
    DWORD want = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
    DWORD got = 0;
    if (!::ReadFile(h, p + done, want, &got, nullptr)) {
      DWORD err = GetLastError();
      // The end of the file, or a pipe whose writer has gone, is a normal end: the bytes so far
      // are returned, possibly 0.
      if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) break;
      return done > 0 ? done : Fail(err);
    }
    if (got == 0) break;
    done += got;
    // A short piece ends the call, so a pipe with little to give is not waited on again.
    if (got < want) break;
  }
  return done;
}

long long WriteFile(int fd, const void* buffer, long long count) {
  ::HANDLE h = Handle(fd);
  if (h == native::InvalidHandle()) return Fail(ERROR_INVALID_HANDLE);
  const char* p = static_cast<const char*>(buffer);
  long long done = 0;
  while (done < count) {
    DWORD want = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
    DWORD put = 0;
    // As with reading, bytes already written are reported in place of the error; -1 comes only
    // when nothing was written.
    if (!::WriteFile(h, p + done, want, &put, nullptr)) return done > 0 ? done : Fail(GetLastError());
    done += put;
  }
  return done;
}

long long SeekFile(int fd, long long offset, int origin) {
  ::HANDLE h = Handle(fd);
  if (h == native::InvalidHandle()) return Fail(ERROR_INVALID_HANDLE);
  LARGE_INTEGER to{}, at{};
  to.QuadPart = offset;
  // 0 counts from the start, 1 from the current position, and other values from the end.
  DWORD method = origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END;
  if (!SetFilePointerEx(h, to, &at, method)) return Fail(GetLastError());
  return at.QuadPart;
}

bool TruncateFile(int fd, long long size) {
  ::HANDLE h = Handle(fd);
  // SetEndOfFile cuts or extends at the current position, so the position is noted in here, moved
  // to size and put back afterwards. With the position at 100 and a size of 40, it ends at 100
  // again, past the new end.
  LARGE_INTEGER here{}, zero{}, to{};
  to.QuadPart = size;
  if (h == native::InvalidHandle() || !SetFilePointerEx(h, zero, &here, FILE_CURRENT) ||
      !SetFilePointerEx(h, to, nullptr, FILE_BEGIN) || !SetEndOfFile(h)) {
    Fail(GetLastError());
    return false;
  }
  // The position stays where it was, as with ftruncate.
  SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
  return true;
}

void CloseFile(int fd) {
  // Closes the underlying system handle too, so CloseHandle must not be called on it as well.
  if (fd >= 0) _close(fd);
}

FileModes GetFileModes(const std::string&) { return {}; }  // the profile's access list holds

bool FileExists(const std::string& name) {
  DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DeleteFile(const std::string& name) {
  if (DeleteFileA(name.c_str())) return true;
  Fail(GetLastError());
  return false;
}

std::string LastFileErrorText() { return last_error; }

}  // namespace platform
