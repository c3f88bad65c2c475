/*
 * Opens, reads, writes, resizes and inspects files through POSIX descriptors. A failing system
 * call usually ends in Fail, which stores the text of errno for the calling thread and yields -1,
 * and LastFileErrorText hands that text out. Success does not clear the text, so it has meaning
 * only right after a reported failure. FileExists and GetFileModes record no text when they fail.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"

namespace platform {

namespace {
thread_local std::string last_error;
int Fail() {
  last_error = std::strerror(errno);
  return -1;
}
}  // namespace

int OpenFile(const std::string& name, FileAccess access) {
  int flags = access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
  int fd = ::open(name.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return Fail();
  struct stat st;
  // POSIX lets a directory be opened for reading, so open alone does not reject one.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    // Set after the close, which may itself change errno.
    errno = EISDIR;
    return Fail();
  }
  return fd;
}

int OpenRegularFile(const std::string& name, bool* notFound) {
  if (notFound != nullptr) *notFound = false;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (notFound != nullptr) *notFound = errno == ENOENT;
    return Fail();
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // The text is taken before the close can overwrite errno.
    Fail();
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    last_error = "not a regular file";
    return -1;
  }
  // Reads of a regular file never wait anyway; clear the flag all the same.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

int CreateFile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd < 0 ? Fail() : fd;
}

long long ReadFile(int fd, void* buffer, long long count) {
  for (;;) {
    // One successful read is enough: the result may be shorter than count, and 0 means end of
    // file.
    ssize_t n = ::read(fd, buffer, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) return Fail();
  }
}

long long WriteFile(int fd, const void* buffer, long long count) {
  const char* p = static_cast<const char*>(buffer);
  long long done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Progress outranks the error: if 4096 of 10000 bytes went out before a failure, the result
      // is 4096 and no text is stored.
      return done > 0 ? done : Fail();
    }
    done += n;
  }
  return done;
}

long long SeekFile(int fd, long long offset, int origin) {
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
  return r < 0 ? Fail() : static_cast<long long>(r);
}

bool TruncateFile(int fd, long long size) {
  if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return true;
  Fail();
  return false;
}

void CloseFile(int fd) {
  if (fd >= 0) ::close(fd);
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& name) {
  if (::unlink(name.c_str()) == 0) return true;
  Fail();
  return false;
}

std::string LastFileErrorText() { return last_error; }

FileModes GetFileModes(const std::string& name) {
  FileModes modes;
  struct stat file, folder;
  const std::string::size_type slash = name.rfind('/');
  // "a.txt" gives ".", "/a.txt" gives "/", and "/etc/hosts" gives "/etc".
  const std::string folderName = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  if (::stat(name.c_str(), &file) != 0 || ::stat(folderName.c_str(), &folder) != 0) return modes;
  modes.known = true;
  // Drops the file-type bits and keeps the permission, set-id and sticky bits: 0100644 becomes
  // 0644.
  modes.file = file.st_mode & 07777;
  modes.folder = folder.st_mode & 07777;
  return modes;
}

}  // namespace platform
