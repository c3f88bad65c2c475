/*
 * Listens on a loopback port and serves connections one at a time until a GET satisfies the
 * caller's test or the time runs out. The constructor binds the port, so Port can be put into a
 * redirect address before Await is called. Await reads each head through ReadHead, answers the
 * accepted request through SendAll and then closes the socket, so an object serves for one Await
 * only.
 */
#include "platform/loopback_listener.h"

#include <algorithm>
#include <stdexcept>

#include "platform/system.h"

namespace platform {

namespace {

// Whether `s` becomes readable within `ms`.
bool WaitReadable(SOCKET s, std::uint64_t ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  // select wants seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  return select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
}

// The request head of `client` until its blank line, within the bound; empty
// when it did not come.
std::string ReadHead(SOCKET client, std::uint64_t deadline) {
  std::string head;
  char buffer[1024];
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    const std::uint64_t now = GetTickCount64();
    // The size is tested before each read, so a head can reach 8192 + 1024 bytes before it is
    // refused.
    if (now >= deadline || head.size() > LoopbackListener::kMaxRequestHead) return "";
    if (!WaitReadable(client, deadline - now)) return "";
    const int got = recv(client, buffer, sizeof buffer, 0);
    // The peer closed or failed before the blank line; the partial head is dropped.
    if (got <= 0) return "";
    head.append(buffer, static_cast<std::size_t>(got));
  }
  return head;
}

void SendAll(SOCKET s, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Pieces of at most 64 KiB keep the length within the int that send takes.
    const int sent = send(s, data.data() + done, static_cast<int>(std::min<std::size_t>(data.size() - done, 65536)), 0);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

LoopbackListener::LoopbackListener() {
  WSAData data{};
  if (WSAStartup(0x0202, &data) != 0) throw std::runtime_error("the sockets library did not start");
  started_ = true;
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the system pick a free one; getsockname reads back which.
  address.sin_port = 0;
  address.sin_addr = htonl(0x7f000001);
  int length = sizeof address;
  if (socket_ == INVALID_SOCKET || bind(socket_, &address, sizeof address) != 0 || listen(socket_, 8) != 0 ||
      getsockname(socket_, &address, &length) != 0) {
    // A constructor that throws gets no destructor call, so the socket and the library are
    // released here.
    Close();
    throw std::runtime_error("no port on 127.0.0.1 could be had for the sign-in's answer");
  }
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() { Close(); }

// Safe to repeat: each resource is marked as gone once released, so WSACleanup runs once for the
// one WSAStartup.
void LoopbackListener::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  if (started_) WSACleanup();
  started_ = false;
}

bool LoopbackListener::Await(const std::function<bool(const std::string&)>& accept, const std::string& page,
                             unsigned timeoutMs, std::string* target) {
  const std::uint64_t end = GetTickCount64() + timeoutMs;
  while (socket_ != INVALID_SOCKET) {
    const std::uint64_t now = GetTickCount64();
    if (now >= end) break;
    if (!WaitReadable(socket_, std::min<std::uint64_t>(end - now, 250))) continue;
    // Qualified because the parameter named accept hides the socket call.
    SOCKET client = ::platform::accept(socket_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    // A slow client gets 5 seconds or what is left of the whole wait, whichever is less.
    const std::string head = ReadHead(client, std::min(end, GetTickCount64() + kRequestBound));
    // "GET <target> HTTP/1.1"
    const std::size_t first = head.find(' ');
    const std::size_t second = first == std::string::npos ? first : head.find(' ', first + 1);
    const bool isGet = head.compare(0, 4, "GET ") == 0 && second != std::string::npos;
    // For "GET /?code=1 HTTP/1.1" the spaces are at 3 and 12, so 8 characters from index 4 give
    // "/?code=1".
    const std::string requested = isGet ? head.substr(first + 1, second - first - 1) : "";
    if (isGet && accept(requested)) {
      SendAll(client,
              "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
              "Connection: close\r\nContent-Length: " +
                  std::to_string(page.size()) + "\r\n\r\n" + page);
      // Ends the sending side, so the client sees the end of the page.
      shutdown(client, SD_SEND);
      closesocket(client);
      *target = requested;
      Close();
      return true;
    }
    closesocket(client);
  }
  Close();
  return false;
}

}  // namespace platform
