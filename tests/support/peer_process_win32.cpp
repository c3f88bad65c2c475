// The test peers under Wine: a Windows program cannot start and watch a
// Linux program itself, so a launcher on 127.0.0.1 or ::1 (peer_launcher.py, started
// by cmake/wine-run.sh, its port in TERVOLIN_PEER_LAUNCHER) runs the peer and
// relays its output over one connection; closing that connection stops it.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/winsock.h"
#include "tests/support/peer_process.h"

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;
const std::string kExitMarker =
    "\n\x1e"
    "EXIT ";

void StartSockets() {
  static const bool started = [] {
    platform::WSAData data;
    return platform::WSAStartup(0x0202, &data) == 0;
  }();
  if (!started) throw std::runtime_error("the sockets library did not start");
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);  // Latin-1: one byte, one code point
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Connects to the launcher and sends the request; returns the socket.
platform::SOCKET Launch(const std::vector<std::string>& argv, const std::string* input, bool withStderr) {
  StartSockets();
  const char* port = std::getenv("TERVOLIN_PEER_LAUNCHER");
  if (port == nullptr || *port == '\0')
    throw std::runtime_error("no peer launcher (TERVOLIN_PEER_LAUNCHER): run the tests through cmake/wine-run.sh");
  // On an IPv6-only network (tests/support/in-ipv6-network.sh only) the
  // launcher listens on ::1.
  const char* network = std::getenv("TERVOLIN_NETWORK");
  platform::SocketAddress where;
  platform::ParseAddressText(network && std::strcmp(network, "only") == 0 ? "::1" : "127.0.0.1", &where);
  where.port = static_cast<std::uint16_t>(std::atoi(port));
  platform::sockaddr_storage a{};
  const int length = platform::ToSockaddr(where, &a);
  platform::SOCKET s = platform::socket(where.family, platform::SOCK_STREAM, 0);
  if (s == platform::INVALID_SOCKET || platform::connect(s, reinterpret_cast<platform::sockaddr*>(&a), length) != 0) {
    if (s != platform::INVALID_SOCKET) platform::closesocket(s);
    throw std::runtime_error("cannot reach the peer launcher");
  }
  std::string request = "{\"argv\": [";
  for (size_t i = 0; i < argv.size(); ++i) request += (i ? ", " : "") + JsonText(argv[i]);
  request += "], \"stderr\": ";
  request += withStderr ? "true" : "false";
  if (input != nullptr) request += ", \"stdin\": " + JsonText(*input);
  request += "}\n";
  platform::send(s, request.data(), static_cast<int>(request.size()), 0);
  return s;
}

// Waits up to `timeout` for bytes; appends them. False on time-out or end.
bool Receive(platform::SOCKET s, std::string& into, std::chrono::milliseconds timeout) {
  platform::fd_set set;
  platform::FD_ZERO(&set);
  platform::FD_SET(s, &set);
  platform::timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
  if (platform::select(0, &set, nullptr, nullptr, &tv) <= 0) return false;
  char buf[4096];
  int n = platform::recv(s, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> argv, bool waitForPort, std::chrono::milliseconds startTimeout) {
  out_fd_ = static_cast<int>(Launch(argv, nullptr, true));
  pid_ = 1;
  if (waitForPort) AwaitPort(argv[0], startTimeout);
}

void PeerProcess::Stop() {
  if (out_fd_ < 0) return;
  // The launcher stops the peer when our side ends; wait (bounded) until it has.
  platform::shutdown(out_fd_, platform::SD_SEND);
  auto deadline = Clock::now() + std::chrono::seconds(8);
  std::string rest;
  while (Clock::now() < deadline && Receive(out_fd_, rest, std::chrono::milliseconds(500))) {
  }
  platform::closesocket(out_fd_);
  out_fd_ = -1;
  pid_ = -1;
}

bool PeerProcess::FillBuffer(std::chrono::milliseconds timeout) {
  if (out_fd_ < 0) return false;
  std::string got;
  if (!Receive(out_fd_, got, timeout)) return false;
  buffer_ += got;
  transcript_ += got;
  return true;
}

bool PeerProcess::ReadLine(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  auto take = [&](size_t length, size_t drop) {
    line = buffer_.substr(0, length);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    buffer_.erase(0, drop);
    return true;
  };
  for (;;) {
    // The peer's output ends where the launcher's complete end marker starts.
    size_t end = buffer_.find(kExitMarker);
    bool ended = end != std::string::npos && buffer_.find('\n', end + kExitMarker.size()) != std::string::npos;
    size_t nl = buffer_.find('\n');
    if (ended) {
      if (nl < end) return take(nl, nl + 1);
      return end > 0 ? take(end, end) : false;
    }
    if (nl != std::string::npos) {
      // The marker is sent in one piece: a line end with nothing behind it
      // for a moment is the peer's own; with more behind it, look again.
      if (nl + 1 == buffer_.size()) {
        if (!FillBuffer(std::chrono::milliseconds(50))) return take(nl, nl + 1);
        continue;
      }
      // A line end counts once the byte after it shows it does not start the marker.
      if (buffer_[nl + 1] != '\x1e') return take(nl, nl + 1);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !FillBuffer(left)) return false;
  }
}

std::string PeerProcess::RunPython(const std::string& script, const std::string& input) {
  platform::SOCKET s = Launch({Python(), "-c", script}, &input, false);
  std::string out;
  auto deadline = Clock::now() + std::chrono::seconds(60);
  size_t marker = std::string::npos;
  while (Clock::now() < deadline) {
    marker = out.rfind(kExitMarker);
    if (marker != std::string::npos && out.find('\n', marker + kExitMarker.size()) != std::string::npos) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!Receive(s, out, left)) break;
  }
  platform::closesocket(s);
  marker = out.rfind(kExitMarker);
  int status = marker == std::string::npos ? -1 : std::atoi(out.c_str() + marker + kExitMarker.size());
  if (marker != std::string::npos) out.erase(marker);
  if (status != 0) throw std::runtime_error("python failed (status " + std::to_string(status) + "): " + out);
  return out;
}

}  // namespace testsupport
