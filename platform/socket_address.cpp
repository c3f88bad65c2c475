// Socket addresses of both families: the system layouts, the plain value the
// layers above use, address texts, and the look-up on a worker thread. The
// same code on every system, so that texts read and print alike everywhere.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/winsock.h"

namespace platform {

int AddressFamily(const sockaddr* addr) {
  if (addr == nullptr) return AF_UNSPEC;
  std::uint16_t family;
  std::memcpy(&family, addr, sizeof family);
  return family;
}

int ToSockaddr(const SocketAddress& a, sockaddr_storage* out) {
  *out = sockaddr_storage{};
  if (a.family == AF_INET) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(a.port);
    std::memcpy(&sin.sin_addr, a.bytes, 4);
    std::memcpy(static_cast<void*>(out), &sin, sizeof sin);
    return sizeof sin;
  }
  if (a.family == AF_INET6) {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(a.port);
    std::memcpy(sin6.sin6_addr, a.bytes, 16);
    sin6.sin6_scope_id = a.scope_id;
    std::memcpy(static_cast<void*>(out), &sin6, sizeof sin6);
    return sizeof sin6;
  }
  return 0;
}

bool FromSockaddr(const sockaddr* addr, int len, SocketAddress* out) {
  const int family = AddressFamily(addr);
  SocketAddress a;
  if (family == AF_INET && len >= static_cast<int>(sizeof(sockaddr_in))) {
    sockaddr_in sin;
    std::memcpy(&sin, static_cast<const void*>(addr), sizeof sin);
    a.family = AF_INET;
    std::memcpy(a.bytes, &sin.sin_addr, 4);
    a.port = ntohs(sin.sin_port);
  } else if (family == AF_INET6 && len >= static_cast<int>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6;
    std::memcpy(&sin6, static_cast<const void*>(addr), sizeof sin6);
    a.family = AF_INET6;
    std::memcpy(a.bytes, sin6.sin6_addr, 16);
    a.port = ntohs(sin6.sin6_port);
    a.scope_id = sin6.sin6_scope_id;
  } else {
    return false;
  }
  *out = a;
  return true;
}

namespace {

// "a.b.c.d", each part 0..255 in at most three decimal digits.
bool ParseDottedQuad(const char* p, const char* end, std::uint8_t out[4]) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (p == end || *p != '.') return false;
      ++p;
    }
    int value = 0, digits = 0;
    while (p != end && *p >= '0' && *p <= '9' && digits < 4) value = value * 10 + (*p++ - '0'), ++digits;
    if (digits == 0 || digits > 3 || value > 255) return false;
    out[part] = static_cast<std::uint8_t>(value);
  }
  return p == end;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight groups of one to four hex digits, one "::" for a run of zero groups,
// and optionally a dotted quad as the last 32 bits.
bool ParseIPv6(const char* p, const char* end, std::uint8_t out[16]) {
  std::uint8_t bytes[16] = {};
  int filled = 0, gap = -1;
  if (end - p >= 2 && p[0] == ':' && p[1] == ':') {
    gap = 0;
    p += 2;
  } else if (p != end && *p == ':') {
    return false;
  }
  while (p != end) {
    if (filled == 16) return false;
    const char* groupStart = p;
    int value = 0, digits = 0;
    while (p != end && HexDigit(*p) >= 0 && digits < 5) value = value * 16 + HexDigit(*p++), ++digits;
    if (p != end && *p == '.') {  // the dotted quad ends the text
      if (filled > 12 || !ParseDottedQuad(groupStart, end, bytes + filled)) return false;
      filled += 4;
      p = end;
      break;
    }
    if (digits == 0 || digits > 4) return false;
    bytes[filled++] = static_cast<std::uint8_t>(value >> 8);
    bytes[filled++] = static_cast<std::uint8_t>(value);
    if (p == end) break;
    if (*p != ':') return false;
    ++p;
    if (p != end && *p == ':') {
      if (gap >= 0) return false;  // a second "::"
      gap = filled;
      ++p;
    } else if (p == end) {
      return false;  // a text ending in a single ':'
    }
  }
  if (gap < 0) {
    if (filled != 16) return false;
  } else {
    if (filled == 16) return false;  // "::" must stand for at least one group
    const int tail = filled - gap;
    std::memmove(bytes + 16 - tail, bytes + gap, static_cast<std::size_t>(tail));
    std::memset(bytes + gap, 0, static_cast<std::size_t>(16 - tail - gap));
  }
  std::memcpy(out, bytes, 16);
  return true;
}

}  // namespace

int inet_pton(int family, const char* text, void* out) {
  if (text == nullptr) return 0;
  const char* end = text + std::strlen(text);
  std::uint8_t bytes[16];
  if (family == AF_INET) {
    if (!ParseDottedQuad(text, end, bytes)) return 0;
    std::memcpy(out, bytes, 4);
    return 1;
  }
  if (family == AF_INET6) {
    if (!ParseIPv6(text, end, bytes)) return 0;
    std::memcpy(out, bytes, 16);
    return 1;
  }
  return 0;
}

// Byte order and the IPv4 text are the processor's and our own business, the
// same on every system: the library's inet_addr would also take "1.2" and
// hexadecimal parts, and the program's address texts are strict dotted
// quads everywhere.
std::uint16_t htons(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  std::uint16_t n;
  std::memcpy(&n, b, 2);
  return n;
}
// Reordering the bytes twice gives them back: the way back is the same call.
std::uint16_t ntohs(std::uint16_t v) { return htons(v); }
std::uint32_t htonl(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  std::uint32_t n;
  std::memcpy(&n, b, 4);
  return n;
}
std::uint32_t ntohl(std::uint32_t v) { return htonl(v); }

std::uint32_t inet_addr(const char* text) {
  std::uint32_t address;
  return inet_pton(AF_INET, text, &address) == 1 ? address : INADDR_NONE;
}

std::string inet_ntop(int family, const void* addr) {
  const auto* b = static_cast<const std::uint8_t*>(addr);
  char buf[64];
  if (family == AF_INET) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  if (family != AF_INET6) return std::string();
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<std::uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // IPv4-mapped addresses keep their IPv4 part dotted (RFC 5952, 5).
  static const std::uint16_t mapped[6] = {0, 0, 0, 0, 0, 0xffff};
  if (std::memcmp(groups, mapped, sizeof mapped) == 0) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return buf;
  }
  int bestStart = -1, bestLength = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLength) bestStart = i, bestLength = j - i;
    i = j;
  }
  if (bestLength < 2) bestStart = -1;  // a single zero group stays "0"
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    std::snprintf(buf, sizeof buf, "%x", groups[i]);
    text += buf;
  }
  return text;
}

bool ParseAddressText(const std::string& text, SocketAddress* out) {
  SocketAddress a;
  if (inet_pton(AF_INET, text.c_str(), a.bytes) == 1) {
    a.family = AF_INET;
  } else if (inet_pton(AF_INET6, text.c_str(), a.bytes) == 1) {
    a.family = AF_INET6;
  } else {
    return false;
  }
  if (text.find('\0') != std::string::npos) return false;
  if (out) *out = a;
  return true;
}

std::string AddressText(const SocketAddress& a) { return inet_ntop(a.family, a.bytes); }

// ---- the look-up on a worker thread --------------------------------------------

struct HostLookup::State {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool abandoned = false;
  int error = 0;
  std::vector<SocketAddress> addresses;
  HWND window = nullptr;
  UINT msg = 0;
  WPARAM tag = 0;
};

HostLookup::HostLookup(const std::string& name, HWND window, UINT msg, WPARAM tag) : state_(std::make_shared<State>()) {
  state_->window = window;
  state_->msg = msg;
  state_->tag = tag;
  std::thread([state = state_, name] {
    std::vector<SocketAddress> found;
    const int error = ResolveHost(name, &found) ? 0 : WSAGetLastError();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->error = error == 0 && found.empty() ? WSANO_DATA : error;
    state->addresses = std::move(found);
    state->done = true;
    state->answered.notify_all();
    // Posted under the lock, so a look-up destroyed meanwhile posts nothing.
    if (!state->abandoned && state->window != nullptr) PostMessage(state->window, state->msg, state->tag, 0);
  }).detach();
}

HostLookup::~HostLookup() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->abandoned = true;
}

bool HostLookup::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  if (timeoutMs < 0) {
    state_->answered.wait(lock, [&] { return state_->done; });
    return true;
  }
  return state_->answered.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_->done; });
}

bool HostLookup::Done() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done;
}

int HostLookup::Error() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->error;
}

std::vector<SocketAddress> HostLookup::Addresses() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->addresses;
}

}  // namespace platform
