// A one-shot HTTP listener on 127.0.0.1 for the redirect that ends a
// browser sign-in (RFC 8252, 7.3): it takes requests until one is accepted,
// answers that one with a short page and stops. Every other request is
// closed without an answer. Waits are bounded by the caller's deadline;
// each connection has a few seconds to send its request head.
//
//   platform::LoopbackListener listener;        // 127.0.0.1, a port of the OS's choosing
//   std::string target;
//   if (listener.Await([&](const std::string& t) { return StateMatches(t); }, page, 300000, &target)) ...
#pragma once

#include <functional>
#include <string>

#include "platform/winsock.h"

namespace platform {

class LoopbackListener {
 public:
  // Raises std::runtime_error when no port can be had.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const { return port_; }
  // Waits up to `timeoutMs` for a "GET <target>" that `accept` takes;
  // answers it with 200 and `page` (HTML), sets `target` and returns true.
  // False when the time ran out. The listener is closed afterwards either way.
  bool Await(const std::function<bool(const std::string& target)>& accept, const std::string& page, unsigned timeoutMs,
             std::string* target);
  // The bound on one connection's request head, in ms.
  static constexpr unsigned kRequestBound = 5000;
  static constexpr std::size_t kMaxRequestHead = 8192;

 private:
  void Close();
  SOCKET socket_ = INVALID_SOCKET;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace platform
