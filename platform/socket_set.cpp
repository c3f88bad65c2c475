// The socket sets select takes, the same on every system: a count and an
// array of sockets, as the Windows sockets interface lays them out.
#include "platform/winsock.h"

namespace platform {

void FD_ZERO(fd_set* set) { set->fd_count = 0; }

bool FD_SET(SOCKET s, fd_set* set) {
  for (unsigned i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return true;
  if (set->fd_count >= FD_SETSIZE) return false;
  set->fd_array[set->fd_count++] = s;
  return true;
}

bool FD_ISSET(SOCKET s, const fd_set* set) {
  for (unsigned i = 0; i < set->fd_count; ++i)
    if (set->fd_array[i] == s) return true;
  return false;
}

}  // namespace platform
