// Asynchronous socket notices and host look-ups, Windows sockets 1.1 style,
// on top of the message queue.
//
// Notices. Every socket handed to WSAAsyncSelect is registered, edge-
// triggered, in one private epoll set; that set's descriptor is watched by
// the message queue. When the queue is pumped, the callback below drains the
// set and posts one message per notice, so notices come as the Windows ones
// do: once per event, not again and again while a condition lasts:
//   FD_CONNECT  the connect finished (error number of a failed one in the
//               high 16 bits); not sent for a socket that was connected
//               already when it was registered (an accepted one)
//   FD_READ     new bytes arrived (only when bytes are waiting)
//   FD_OOB      urgent data arrived
//   FD_ACCEPT   a listening socket has a connection waiting
//   FD_WRITE    after the connect, and whenever send room frees up
//   FD_CLOSE    the peer closed or reset (once; a reset carries its number)
// A socket reads as writable and hung up before it ever connects, so the
// state is judged from the socket itself (pending error, peer address), not
// from the raw readiness bits.
//
// Look-ups. Each runs on a worker thread that resolves into a private entry
// and, under the request's lock, copies it into the caller's buffer and
// posts the answer. WSACancelAsyncRequest takes the same lock, so once it
// returns the buffer is never written again: a component may free its buffer
// right after cancelling.
#include "platform/posix_native.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/connection_attempts.h"
#include "platform/winsock.h"

namespace platform {

namespace {

// ---- notices ---------------------------------------------------------------

struct Selection {
  HWND window = nullptr;
  UINT msg = 0;
  long events = 0;
  std::uint32_t generation = 0;
  bool connect_done = false;  // FD_CONNECT sent, or connected when registered
  bool close_done = false;    // FD_CLOSE sent
};

// Touched only by the queue's thread (WSAAsyncSelect and the pump).
std::map<int, Selection> selections;
std::uint32_t next_generation = 1;
int notice_set = -1;

void Post(const Selection& s, int fd, unsigned event, unsigned error) {
  PostMessage(s.window, s.msg, static_cast<WPARAM>(fd), WSAMAKESELECTREPLY(event, error));
}

int PendingError(int fd) {
  int err = 0;
  socklen_t n = sizeof err;
  if (::getsockopt(fd, native::kSolSocket, native::kSoError, &err, &n) != 0) return 0;
  return err;
}

bool HasPeer(int fd) {
  ::sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<::sockaddr*>(&peer), &n) == 0;
}

bool IsListening(int fd) {
  int on = 0;
  socklen_t n = sizeof on;
  return ::getsockopt(fd, native::kSolSocket, SO_ACCEPTCONN, &on, &n) == 0 && on != 0;
}

bool BytesWaiting(int fd) {
  int n = 0;
  return ::ioctl(fd, native::kFionread, &n) == 0 && n > 0;
}

void Notice(int fd, std::uint32_t generation, unsigned bits) {
  auto it = selections.find(fd);
  if (it == selections.end() || it->second.generation != generation) return;  // a stale registration
  Selection& s = it->second;
  if (IsListening(fd)) {
    if ((bits & EPOLLIN) && (s.events & FD_ACCEPT)) Post(s, fd, FD_ACCEPT, 0);
    return;
  }
  if (!s.connect_done) {
    int err = PendingError(fd);
    if (err != 0) {
      // The connect failed (refused, unreachable, timed out).
      s.connect_done = true;
      s.close_done = true;
      if (s.events & FD_CONNECT) Post(s, fd, FD_CONNECT, static_cast<unsigned>(MapErrno(err)));
      return;
    }
    if (!HasPeer(fd)) return;  // not connected (yet): nothing to tell
    s.connect_done = true;
    if (s.events & FD_CONNECT) Post(s, fd, FD_CONNECT, 0);
    if (s.events & FD_WRITE) Post(s, fd, FD_WRITE, 0);
    bits &= ~static_cast<unsigned>(EPOLLOUT);
  }
  if ((bits & EPOLLPRI) && (s.events & FD_OOB)) Post(s, fd, FD_OOB, 0);
  if ((bits & EPOLLIN) && (s.events & FD_READ) && BytesWaiting(fd)) Post(s, fd, FD_READ, 0);
  if ((bits & EPOLLOUT) && !(bits & (EPOLLHUP | EPOLLERR)) && (s.events & FD_WRITE)) Post(s, fd, FD_WRITE, 0);
  if ((bits & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) && !s.close_done) {
    s.close_done = true;
    int err = (bits & EPOLLERR) ? PendingError(fd) : 0;
    if (s.events & FD_CLOSE) Post(s, fd, FD_CLOSE, err != 0 ? static_cast<unsigned>(MapErrno(err)) : 0);
  }
}

// Called by the message queue's pump when the notice set has entries.
void DrainNotices(int, unsigned, void*) {
  epoll_event ev[64];
  for (;;) {
    int n = ::epoll_wait(notice_set, ev, 64, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (int i = 0; i < n; ++i) {
      int fd = static_cast<int>(ev[i].data.u64 & 0xffffffffu);
      auto generation = static_cast<std::uint32_t>(ev[i].data.u64 >> 32);
      Notice(fd, generation, ev[i].events);
    }
    if (n < 64) return;
  }
}

bool EnsureNoticeSet() {
  if (notice_set >= 0) return true;
  int set = ::epoll_create1(EPOLL_CLOEXEC);
  if (set < 0) return false;
  if (!WatchDescriptor(set, kWatchReadable, &DrainNotices, nullptr)) {
    ::close(set);
    return false;
  }
  notice_set = set;
  return true;
}

// ---- look-ups --------------------------------------------------------------

// What a look-up writes into the caller's buffer: this header, the IPv4
// addresses (network order) and the host name with its NUL.
struct HostEntryHeader {
  std::uint32_t magic;
  std::uint16_t address_count;
  std::uint16_t name_offset;
};
constexpr std::uint32_t kHostEntryMagic = 0x54484531;  // "THE1"
constexpr std::size_t kMaxAddresses = 35;

struct LookupRequest {
  std::mutex mutex;
  bool canceled = false;
  bool done = false;
  HWND window;
  UINT msg;
  std::string name;
  char* buffer;
  int length;
  HANDLE handle;
};

std::mutex lookups_mutex;
std::map<HANDLE, std::shared_ptr<LookupRequest>> lookups;
HANDLE next_lookup = 1;

// Writes the entry; returns the bytes used, or the bytes needed (> length).
int WriteHostEntry(const HostEntry& entry, char* buffer, int length) {
  std::size_t count = entry.addresses.size() < kMaxAddresses ? entry.addresses.size() : kMaxAddresses;
  std::size_t name_offset = sizeof(HostEntryHeader) + count * 4;
  std::size_t need = name_offset + entry.name.size() + 1;
  if (need > static_cast<std::size_t>(length)) return static_cast<int>(need);
  HostEntryHeader header{kHostEntryMagic, static_cast<std::uint16_t>(count), static_cast<std::uint16_t>(name_offset)};
  std::memcpy(buffer, &header, sizeof header);
  std::memcpy(buffer + sizeof header, entry.addresses.data(), count * 4);
  std::memcpy(buffer + name_offset, entry.name.c_str(), entry.name.size() + 1);
  return static_cast<int>(need);
}

void RunLookup(std::shared_ptr<LookupRequest> request) {
  HostEntry entry;
  int error = 0;
  if (!gethostbyname(request->name.c_str(), &entry)) {
    error = WSAGetLastError();
    if (error == 0) error = WSANO_RECOVERY;
  }
  {
    std::lock_guard<std::mutex> lock(request->mutex);
    if (!request->canceled) {
      int used = 0;
      if (error == 0) {
        used = WriteHostEntry(entry, request->buffer, request->length);
        if (used > request->length) error = WSAENOBUFS;
      }
      request->done = true;
      PostMessage(request->window, request->msg, static_cast<WPARAM>(request->handle),
                  WSAMAKESELECTREPLY(static_cast<unsigned>(used), static_cast<unsigned>(error)));
    }
  }
  std::lock_guard<std::mutex> lock(lookups_mutex);
  lookups.erase(request->handle);
}

}  // namespace

int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events) {
  int fd = static_cast<int>(s);
  if (s < 0) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  // Asynchronous mode is non-blocking mode, also when the notices are turned off.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    WSASetLastError(MapErrno(errno));
    return SOCKET_ERROR;
  }
  if (!EnsureNoticeSet()) {
    WSASetLastError(WSAENOBUFS);
    return SOCKET_ERROR;
  }
  ::epoll_ctl(notice_set, EPOLL_CTL_DEL, fd, nullptr);  // a closed and reused number, or a new choice
  if (events == 0 || window == nullptr) {
    selections.erase(fd);
    return 0;
  }
  Selection sel;
  sel.window = window;
  sel.msg = msg;
  sel.events = events;
  sel.generation = next_generation++;
  sel.connect_done = HasPeer(fd);  // an accepted socket is connected already: no FD_CONNECT
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  ev.data.u64 = (static_cast<std::uint64_t>(sel.generation) << 32) | static_cast<std::uint32_t>(fd);
  if (::epoll_ctl(notice_set, EPOLL_CTL_ADD, fd, &ev) != 0) {
    WSASetLastError(MapErrno(errno));
    selections.erase(fd);
    return SOCKET_ERROR;
  }
  selections[fd] = sel;
  return 0;
}

HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buf, int buflen) {
  if (name == nullptr || buf == nullptr || !IsWindow(window) ||
      buflen < static_cast<int>(sizeof(HostEntryHeader) + 4 + 1)) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  if (*name == '\0' || std::strlen(name) > kMaxHostNameLength) {
    // No name service answers for such a name; say so now instead of later.
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  auto request = std::make_shared<LookupRequest>();
  request->window = window;
  request->msg = msg;
  request->name = name;
  request->buffer = buf;
  request->length = buflen;
  {
    std::lock_guard<std::mutex> lock(lookups_mutex);
    request->handle = next_lookup++;
    lookups[request->handle] = request;
  }
  try {
    std::thread(RunLookup, request).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(lookups_mutex);
    lookups.erase(request->handle);
    WSASetLastError(WSAENOBUFS);
    return 0;
  }
  return request->handle;
}

int WSACancelAsyncRequest(HANDLE handle) {
  std::shared_ptr<LookupRequest> request;
  {
    std::lock_guard<std::mutex> lock(lookups_mutex);
    auto it = lookups.find(handle);
    if (it != lookups.end()) request = it->second;
  }
  if (!request) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::lock_guard<std::mutex> lock(request->mutex);
  if (request->done) {
    WSASetLastError(WSAEALREADY);
    return SOCKET_ERROR;
  }
  request->canceled = true;
  return 0;
}

std::uint32_t HostEntryFirstAddress(const char* buf, int buflen) {
  HostEntryHeader header;
  if (buf == nullptr || buflen < static_cast<int>(sizeof header + 4)) return 0;
  std::memcpy(&header, buf, sizeof header);
  if (header.magic != kHostEntryMagic || header.address_count == 0) return 0;
  std::uint32_t address;
  std::memcpy(&address, buf + sizeof header, 4);
  return address;
}

}  // namespace platform
