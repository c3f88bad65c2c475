#include "platform/socket_to_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix_native.h"

namespace platform {

// The pipe holds one Move; a pipe of the default 64 KiB makes splicing
// slower than receiving and writing, so without the larger one the caller
// does that.
SocketToFile::SocketToFile() {
  if (::pipe2(pipe_, O_CLOEXEC) != 0) {
    pipe_[0] = pipe_[1] = -1;
    cannot_ = true;
    return;
  }
  if (::fcntl(pipe_[1], F_SETPIPE_SZ, kMaxMove) < kMaxMove) cannot_ = true;
}

SocketToFile::~SocketToFile() {
  if (pipe_[0] >= 0) ::close(pipe_[0]);
  if (pipe_[1] >= 0) ::close(pipe_[1]);
}

int SocketToFile::Move(SOCKET s, int fd, int length) {
  if (cannot_) return kCannot;
  ssize_t taken;
  do {
    taken = ::splice(static_cast<int>(s), nullptr, pipe_[1], nullptr, static_cast<size_t>(std::min(length, kMaxMove)),
                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
  } while (taken < 0 && errno == EINTR);
  if (taken < 0) {
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == ENOTSOCK) {
      cannot_ = true;
      return kCannot;
    }
    WSASetLastError(MapErrno(errno));
    return SOCKET_ERROR;
  }
  // The pipe is emptied into the file before anything else happens.
  ssize_t left = taken;
  while (left > 0) {
    ssize_t written = ::splice(pipe_[0], nullptr, fd, nullptr, static_cast<size_t>(left), SPLICE_F_MOVE);
    if (written > 0) {
      left -= written;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && errno == EINVAL) {
      // A file that cannot be spliced into: what the pipe holds is read and
      // written, and later bytes take the ordinary way.
      cannot_ = true;
      char block[65536];
      while (left > 0) {
        ssize_t got = ::read(pipe_[0], block, std::min<size_t>(sizeof block, static_cast<size_t>(left)));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return kFileFailed;
        for (ssize_t done = 0; done < got;) {
          ssize_t n = ::write(fd, block + done, static_cast<size_t>(got - done));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) return kFileFailed;
          done += n;
        }
        left -= got;
      }
    } else {
      return kFileFailed;
    }
  }
  return static_cast<int>(taken);
}

}  // namespace platform
