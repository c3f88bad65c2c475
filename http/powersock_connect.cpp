#include "http/powersock.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "framework/application.h"
#include "platform/connection_attempts.h"
#include "platform/system.h"

// ---- operations ----------------------------------------------------------------

void TPowersock::Cancel() {
  ReportStatus(8, "Canceling");
  canceled_ = true;
}

void TPowersock::Abort() {
  ReportStatus(8, "Abort");
  Cancel();
}

namespace {

// Wildcard addresses name no peer: 0.0.0.0 is what a failed parse leaves.
bool NamesAPeer(const platform::SocketAddress& a) {
  for (int i = 0; i < (a.IsIPv6() ? 16 : 4); ++i)
    if (a.bytes[i] != 0) return true;
  return false;
}

}  // namespace

void TPowersock::ResolveHost() {
  ReportStatus(8, "Resolve Host");
  std::string name = proxy_.empty() ? host_ : proxy_;
  // An IPv6 address may come in the brackets of a URL: "[::1]".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  peers_.clear();
  platform::SocketAddress literal;
  const std::uint32_t address = platform::inet_addr(name.c_str());
  if (address != platform::INADDR_NONE) {
    literal.family = platform::AF_INET;
    std::memcpy(literal.bytes, &address, 4);
  }
  // An address needs no look-up (nor OnHostResolved).
  if (address != platform::INADDR_NONE ||
      (name.find(':') != std::string::npos && platform::ParseAddressText(name, &literal))) {
    if (NamesAPeer(literal)) peers_.push_back(literal);
    return;
  }
  TimerOn();
  gate_ = false;
  if (name.empty() || name.size() > platform::kMaxHostNameLength) {
    // No name service answers for such a name: fail now rather than wait
    // for a time-out.
    last_socket_error_ = platform::WSAEINVAL;
    TimerOff();
    throw ESockError("Host Lookup Failed");
  }
  try {
    host_lookup_ = std::make_unique<platform::HostLookup>(name, window_, kLookupMessage, ++lookup_tag_);
  } catch (const std::system_error&) {
    last_socket_error_ = platform::WSAENOBUFS;
    TimerOff();
    throw ESockError("Host Lookup Failed");
  }
  try {
    while (!gate_ && !timed_out_ && !canceled_) WaitAndPump();
  } catch (...) {
    host_lookup_.reset();
    TimerOff();
    throw;
  }
  // Ended without the answer (time-out, cancel): the answer must not come later.
  const std::unique_ptr<platform::HostLookup> lookup = std::move(host_lookup_);
  TimerOff();
  if (timed_out_) throw ESockLookupStopped("Host Lookup Timed Out");
  if (canceled_) throw ESockLookupStopped("Host Lookup Canceled");
  if (!last_event_ok_) throw ESockError("Host Lookup Failed");
  for (const platform::SocketAddress& a : lookup->Addresses())
    if (NamesAPeer(a)) peers_.push_back(a);
  if (OnHostResolved) OnHostResolved(this);
}

void TPowersock::ResolvePeers() {
  int retries = 0;
  for (;;) {
    try {
      ResolveHost();
    } catch (const ESockLookupStopped&) {
      throw;
    } catch (const ESockError&) {
      // No address: OnInvalidHost may name another host.
    }
    if (!peers_.empty()) return;
    if (retries == 0 && OnInvalidHost) {
      bool handled = false;
      OnInvalidHost(this, handled);
      if (handled) {
        ++retries;
        continue;
      }
    }
    throw ESockError("Null Remote Address");
  }
}

void TPowersock::Connect() {
  ReportStatus(8, "Connecting");
  // Refused before the pending cancel is discarded: that cancel belongs to
  // the transfer running on this connection (a time-out's, say), which must
  // still end with it.
  if (connected_ || connecting_) throw ESockAlreadyConnected();
  canceled_ = false;
  tls_ended_without_notice_ = false;
  const TFlagScope underWay(connecting_);
  ResolvePeers();
  const int port = (proxy_.empty() ? port_ : proxy_port_) & 0xffff;
  gate_ = false;
  last_event_ok_ = true;
  connect_noticed_ = false;
  // Happy Eyeballs on the schedule of platform::ConnectionAttempts, driven
  // by the attempts' connect notices; the first to connect is the
  // connection, the others are closed.
  const std::vector<platform::SocketAddress> order =
      platform::AttemptOrder(peers_, [](const platform::SocketAddress& a) { return a.family; });
  schedule_ = platform::ConnectionAttempts(order.size());
  auto pending = [&] {
    for (const Attempt& a : attempts_)
      if (a.state == AttemptState::Pending) return true;
    return false;
  };
  auto startDue = [&] {
    while (schedule_.NextDue(platform::GetTickCount64(), pending())) {
      const platform::SocketAddress& address = order[schedule_.Start(platform::GetTickCount64())];
      if (!StartAttempt(address, port)) schedule_.Failed(platform::WSAGetLastError(), platform::GetTickCount64());
    }
  };
  try {
    startDue();
    if (!pending() && !connect_noticed_) {
      // Every address failed at once: the first one's error.
      DropAttempts();
      platform::WSASetLastError(schedule_.FirstError());
      CheckSocketError(platform::WSAEWOULDBLOCK);
    }
    TimerOn();
    // The connect notice ends the wait even when a close notice dispatched
    // right after it has already closed the connection again (a peer that
    // accepts and closes at once); waiting for Connected alone would then
    // never end.
    while (!connected_ && !connect_noticed_ && !timed_out_ && !canceled_ && (pending() || !schedule_.Exhausted())) {
      if (!schedule_.Exhausted()) {
        platform::WaitMessage(schedule_.WaitBeforeNext(platform::GetTickCount64(), WaitSliceMs()));
        Application->ProcessMessages();
        startDue();
      } else {
        WaitAndPump();
      }
    }
  } catch (...) {
    DropAttempts();
    TimerOff();
    throw;
  }
  if (!connect_noticed_ && !connected_ && !timed_out_ && !canceled_) last_event_ok_ = false;  // every attempt failed
  DropAttempts();
  TimerOff();
  if (timed_out_ || canceled_ || !last_event_ok_) {
    if (OnConnectionFailed) OnConnectionFailed(this);
    if (timed_out_) throw ESockError("Connection Timed out");
    if (canceled_) throw ESockError("Connection Canceled");
    throw ESockError("Connection Failed");
  }
}

bool TPowersock::StartAttempt(const platform::SocketAddress& address, int port) {
  remote_ = address;
  remote_.port = static_cast<std::uint16_t>(port);
  remote_address_ = platform::sockaddr_in{};
  if (!address.IsIPv6()) {
    remote_address_.sin_family = platform::AF_INET;
    remote_address_.sin_port = platform::htons(static_cast<std::uint16_t>(port));
    std::memcpy(&remote_address_.sin_addr, address.bytes, 4);
  }
  // The component's own socket takes the first IPv4 attempt; any other
  // attempt has a socket of its own.
  bool ownSocket = !address.IsIPv6();
  for (const Attempt& a : attempts_) ownSocket = ownSocket && a.socket != socket_;
  platform::SOCKET s = ownSocket ? socket_ : NewSocket(0, false, address.family);
  if (s == platform::INVALID_SOCKET) return false;
  // The request goes out in more than one write (its lines, then the blank
  // line; over TLS each a record of its own) and then the client waits for
  // the answer: with Nagle on, the last piece waits for the server's delayed
  // acknowledgement, 40 ms a request.
  const int on = 1;
  platform::setsockopt(s, platform::IPPROTO_TCP, platform::TCP_NODELAY, &on, sizeof on);
  platform::sockaddr_storage layout{};
  const int length = platform::ToSockaddr(remote_, &layout);
  attempts_.push_back(Attempt{s, address, AttemptState::Pending, 0});
  if (platform::connect(s, &layout, length) != 0 && platform::WSAGetLastError() != platform::WSAEWOULDBLOCK) {
    const int error = platform::WSAGetLastError();
    attempts_.back().state = AttemptState::Failed;
    attempts_.back().error = error;
    platform::WSASetLastError(error);
    return false;
  }
  return true;
}

bool TPowersock::NoticeOfAttempt(platform::SOCKET s, platform::LPARAM lParam) {
  auto attempt = std::find_if(attempts_.begin(), attempts_.end(), [&](const Attempt& a) { return a.socket == s; });
  if (attempt == attempts_.end()) return false;  // the connection's own notices, or a stale one
  if (platform::WSAGETSELECTEVENT(lParam) != platform::FD_CONNECT || attempt->state != AttemptState::Pending)
    return true;
  if (platform::WSAGETSELECTERROR(lParam) != 0 || connect_noticed_) {
    attempt->state = AttemptState::Failed;  // failed, or too late
    attempt->error = platform::WSAGETSELECTERROR(lParam);
    if (attempt->error != 0) schedule_.Failed(attempt->error, platform::GetTickCount64());
    return true;
  }
  // The first to connect becomes the component's socket; the notice is then
  // handled as the connection's (Connected, OnConnect).
  remote_ = attempt->address;
  remote_.port = static_cast<std::uint16_t>((proxy_.empty() ? port_ : proxy_port_) & 0xffff);
  remote_address_ = platform::sockaddr_in{};
  if (!remote_.IsIPv6()) {
    remote_address_.sin_family = platform::AF_INET;
    remote_address_.sin_port = platform::htons(remote_.port);
    std::memcpy(&remote_address_.sin_addr, remote_.bytes, 4);
  }
  attempts_.erase(attempt);
  if (s != socket_) {
    attempts_.erase(
        std::remove_if(attempts_.begin(), attempts_.end(), [&](const Attempt& a) { return a.socket == socket_; }),
        attempts_.end());
    platform::WSAAsyncSelect(socket_, nullptr, 0, 0);
    platform::closesocket(socket_);
    socket_ = s;
  }
  return false;
}

void TPowersock::DropAttempts() {
  for (const Attempt& a : attempts_) {
    if (a.socket == socket_) continue;
    platform::WSAAsyncSelect(a.socket, nullptr, 0, 0);
    platform::closesocket(a.socket);
  }
  attempts_.clear();
}

void TPowersock::Disconnect() {
  ReportStatus(8, "Disconnecting");
  RequestCloseSocket();
}

void TPowersock::RequestCloseSocket() {
  ReportStatus(4, "Request Close Socket");
  connected_ = false;
  DropTls();  // before the close: the socket's number may come back at once
  if (socket_ == platform::INVALID_SOCKET) return;
  platform::WSAAsyncSelect(socket_, nullptr, 0, 0);
  if (platform::closesocket(socket_) != 0) {
    CheckSocketError(0);
    return;
  }
  socket_ = platform::INVALID_SOCKET;
  // The fresh socket comes before OnDisconnect, so that a handler that
  // connects again, or fails, still leaves a usable component.
  if (!destroying_) socket_ = NewSocket(0, false);
  if (!being_destroyed_ && OnDisconnect) OnDisconnect(this);
}
