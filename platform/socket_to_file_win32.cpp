#include "platform/socket_to_file.h"

namespace platform {

// Windows has no call that moves received bytes into a file: the caller
// receives and writes them.
SocketToFile::SocketToFile() = default;
SocketToFile::~SocketToFile() = default;

int SocketToFile::Move(SOCKET, int, int) { return kCannot; }

}  // namespace platform
