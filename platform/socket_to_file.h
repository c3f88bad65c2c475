// Moves received bytes from a socket into a file without passing them
// through the process, where the system can (Linux: splice through a pipe
// of its own). Where it cannot, Move says so and the caller receives and
// writes the bytes itself.
#pragma once

#include "platform/winsock.h"

namespace platform {

class SocketToFile {
 public:
  // Move's results besides a count: nothing was moved, and this system,
  // socket or file cannot (receive and write instead, from then on); or
  // the file could not be written, and the bytes taken are lost.
  static constexpr int kCannot = -2;
  static constexpr int kFileFailed = -3;
  // The most one Move takes.
  static constexpr int kMaxMove = 1 << 20;

  SocketToFile();
  ~SocketToFile();
  SocketToFile(const SocketToFile&) = delete;
  SocketToFile& operator=(const SocketToFile&) = delete;

  // Up to `length` (at most kMaxMove) bytes that the non-blocking socket has
  // now, appended to the file `fd` at its position: the count, 0 at the
  // peer's close, SOCKET_ERROR with the error number set ("would block"
  // included), kCannot or kFileFailed.
  int Move(SOCKET s, int fd, int length);

 private:
  int pipe_[2] = {-1, -1};
  bool cannot_ = false;
};

}  // namespace platform
