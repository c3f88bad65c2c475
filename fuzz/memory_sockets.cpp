#include "fuzz/memory_sockets.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/winsock.h"

namespace memory_sockets {
namespace {

struct Connection {
  platform::HWND window = nullptr;
  platform::UINT msg = 0;
  bool connected = false;
  bool arrived = false;  // the response has "arrived" (its notices are posted)
  std::string response;
  std::size_t read = 0;
};

// Handles far above any descriptor the process may hold, so a call that
// reaches the system with one (TLS after a redirection to https) fails
// cleanly instead of touching a real file.
constexpr platform::SOCKET kFirstHandle = 1 << 28;

std::map<platform::SOCKET, Connection> connections;
platform::SOCKET next_handle = kFirstHandle;
std::string first_response;
int opened = 0;

void Notify(platform::SOCKET s, const Connection& c, unsigned event) {
  if (c.window != nullptr)
    platform::PostMessage(c.window, c.msg, static_cast<platform::WPARAM>(s), platform::WSAMAKESELECTREPLY(event, 0));
}

int Fail(int error) {
  platform::WSASetLastError(error);
  return platform::SOCKET_ERROR;
}

}  // namespace

void SetResponse(std::string response) {
  first_response = std::move(response);
  opened = 0;
}

int Connections() { return opened; }

}  // namespace memory_sockets

using memory_sockets::connections;
using memory_sockets::Fail;
using memory_sockets::Notify;

// The wrapped platform functions, under the names the linker gives them
// (--wrap=<symbol> sends every call of <symbol> to __wrap_<symbol>).
extern "C" {

platform::SOCKET __wrap__ZN8platform6socketEiii(int, int, int) {
  platform::SOCKET s = memory_sockets::next_handle++;
  connections[s];
  return s;
}

int __wrap__ZN8platform10setsockoptEliiPKvi(platform::SOCKET s, int, int, const void*, int) {
  return connections.count(s) != 0 ? 0 : Fail(platform::WSAENOTSOCK);
}

int __wrap__ZN8platform14WSAAsyncSelectElPNS_12NotifyWindowEjl(platform::SOCKET s, platform::HWND window,
                                                               platform::UINT msg, long) {
  auto it = connections.find(s);
  if (it == connections.end()) return Fail(platform::WSAENOTSOCK);
  it->second.window = window;
  it->second.msg = msg;
  return 0;
}

int __wrap__ZN8platform7connectElPKNS_8sockaddrEi(platform::SOCKET s, const platform::sockaddr*, int) {
  auto it = connections.find(s);
  if (it == connections.end()) return Fail(platform::WSAENOTSOCK);
  memory_sockets::Connection& c = it->second;
  if (c.connected) return Fail(platform::WSAEISCONN);
  c.connected = true;
  c.response = memory_sockets::opened++ == 0 ? memory_sockets::first_response : memory_sockets::kLaterResponse;
  Notify(s, c, platform::FD_CONNECT);
  Notify(s, c, platform::FD_WRITE);
  return Fail(platform::WSAEWOULDBLOCK);  // as a non-blocking connect does
}

int __wrap__ZN8platform4recvElPvii(platform::SOCKET s, void* buffer, int length, int flags) {
  auto it = connections.find(s);
  if (it == connections.end()) return Fail(platform::WSAENOTSOCK);
  memory_sockets::Connection& c = it->second;
  if (!c.connected) return Fail(platform::WSAENOTCONN);
  if (!c.arrived) {
    // Nothing has come yet; the whole response and the peer's close come
    // with the next pass of the message queue.
    c.arrived = true;
    Notify(s, c, platform::FD_READ);
    Notify(s, c, platform::FD_CLOSE);
    return Fail(platform::WSAEWOULDBLOCK);
  }
  std::size_t n = std::min(static_cast<std::size_t>(std::max(length, 0)), c.response.size() - c.read);
  std::memcpy(buffer, c.response.data() + c.read, n);
  if ((flags & platform::MSG_PEEK) == 0) c.read += n;
  return static_cast<int>(n);
}

int __wrap__ZN8platform4sendElPKvii(platform::SOCKET s, const void*, int length, int) {
  auto it = connections.find(s);
  if (it == connections.end()) return Fail(platform::WSAENOTSOCK);
  if (!it->second.connected) return Fail(platform::WSAENOTCONN);
  return length;  // the peer takes everything (and reads none of it)
}

int __wrap__ZN8platform6selectEiPNS_6fd_setES1_S1_PKNS_7timevalE(int, platform::fd_set*, platform::fd_set*,
                                                                 platform::fd_set*, const platform::timeval*) {
  return 1;  // room to send, always
}

int __wrap__ZN8platform11closesocketEl(platform::SOCKET s) {
  return connections.erase(s) != 0 ? 0 : Fail(platform::WSAENOTSOCK);
}

}  // extern "C"
