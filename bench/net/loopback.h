// What the line-reading benchmarks share: the payload of 80-byte lines and a
// one-connection server on 127.0.0.1 that sends it.
#pragma once

#include <algorithm>
#include <string>
#include <thread>

#include "platform/winsock.h"

namespace bench {

inline std::string Lines(int count) {
  std::string line(78, 'x');
  for (int i = 0; i < 78; ++i) line[i] = static_cast<char>('A' + i % 26);
  line += "\r\n";
  std::string all;
  all.reserve(static_cast<std::size_t>(count) * 80);
  for (int i = 0; i < count; ++i) all += line;
  return all;
}

// A one-connection server on 127.0.0.1 running `serve` on the accepted socket.
class LoopbackServer {
 public:
  template <class F>
  explicit LoopbackServer(F serve) {
    listener_ = platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
    platform::sockaddr_in a{};
    a.sin_family = platform::AF_INET;
    a.sin_addr = platform::htonl(0x7f000001);
    platform::bind(listener_, &a, sizeof a);
    platform::listen(listener_, 4);
    int len = sizeof a;
    platform::getsockname(listener_, &a, &len);
    port_ = platform::ntohs(a.sin_port);
    thread_ = std::thread([this, serve] {
      platform::SOCKET s = platform::accept(listener_, nullptr, nullptr);
      serve(s);
      platform::closesocket(s);
    });
  }
  ~LoopbackServer() {
    thread_.join();
    platform::closesocket(listener_);
  }
  int Port() const { return port_; }

 private:
  platform::SOCKET listener_;
  int port_ = 0;
  std::thread thread_;
};

inline void SendAll(platform::SOCKET s, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    int n =
        platform::send(s, data.data() + off, static_cast<int>(std::min<std::size_t>(data.size() - off, 1 << 20)), 0);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

// A client socket connected to 127.0.0.1:port (the plain reader's side).
inline platform::SOCKET ConnectLoopback(int port) {
  platform::SOCKET c = platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
  platform::sockaddr_in a{};
  a.sin_family = platform::AF_INET;
  a.sin_addr = platform::htonl(0x7f000001);
  a.sin_port = platform::htons(static_cast<std::uint16_t>(port));
  platform::connect(c, &a, sizeof a);
  return c;
}

}  // namespace bench
