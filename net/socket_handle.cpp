#include "net/socket_handle.h"

#include <algorithm>
#include <cstdint>

#include "net/component.h"
#include "net/exceptions.h"
#include "platform/system.h"

TIdSocketHandle::~TIdSocketHandle() { ReleaseSocket(); }

void TIdSocketHandle::ReleaseSocket(bool) {
  if (!has_socket_) return;
  // Cleared before the calls, so a second release, for instance from the destructor, does not
  // close the same handle again.
  has_socket_ = false;
  GlobalStack->SockShutdown(handle_, platform::SD_SEND);
  GlobalStack->SockClose(handle_);
}

int TIdSocketHandle::ConnectPeer(int family) {
  int rc = abort_event_ != 0 ? GlobalStack->SockConnectAbortable(handle_, family, peer_ip_, peer_port_, abort_event_)
                             : GlobalStack->SockConnect(handle_, family, peer_ip_, peer_port_);
  if (rc != Id_SOCKET_ERROR) {
    int f;
    GlobalStack->SockLocalAddress(handle_, f, ip_, port_);
    GlobalStack->SockPeerAddress(handle_, f, peer_ip_, peer_port_);
  }
  return rc;
}

int TIdSocketHandle::ReceiveFrom(void* buffer, int length, int flags, std::string& ip, int& port) {
  return GlobalStack->SockRecvFrom(handle_, buffer, length, flags, ip, port);
}

void TIdSocketHandle::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TIdSocketHandle*>(source)) {
    // Only addresses are copied; the socket stays with its source, so two objects do not close the
    // same one.
    ip_ = other->ip_;
    port_ = other->port_;
    peer_ip_ = other->peer_ip_;
    peer_port_ = other->peer_port_;
    return;
  }
  TCollectionItem::Assign(source);
}

void TIdSocketHandle::AllocateSocket(int type, int protocol, int family) {
  ReleaseSocket();
  handle_ = GlobalStack->OpenSocket(type, protocol, family);
  has_socket_ = true;
  family_ = family;
  receive_timeout_ = 0;
}

void TIdSocketHandle::AdoptConnected(TIdSocketHandle& other) {
  ReleaseSocket();
  handle_ = other.handle_;
  family_ = other.family_;
  has_socket_ = true;
  receive_timeout_ = 0;
  other.ResetHandle(false);
  int f;
  GlobalStack->SockLocalAddress(handle_, f, ip_, port_);
  GlobalStack->SockPeerAddress(handle_, f, peer_ip_, peer_port_);
}

bool TIdSocketHandle::AttemptBind() {
  if (GlobalStack->CheckResult(GlobalStack->SockBind(handle_, family_, ip_, port_), {platform::WSAEADDRINUSE}))
    return false;
  int family;
  GlobalStack->SockLocalAddress(handle_, family, ip_, port_);
  return true;
}

bool TIdSocketHandle::BindInPortRange() {
  // A range of 5000 to 5002 tries 5002, 5001, then 5000. After a failure port_ holds the last port
  // tried.
  for (int p = client_port_max_; p >= client_port_min_; --p) {
    port_ = p;
    if (AttemptBind()) return true;
  }
  return false;
}

void TIdSocketHandle::BindLocal() {
  // No address, port or range asked for: the connect binds the socket
  // itself, and its local address is read after it (two system calls less
  // for every connection).
  if (ip_.empty() && port_ == 0 && (client_port_min_ == 0 || client_port_max_ == 0)) return;
  if (port_ != 0 || client_port_min_ == 0 || client_port_max_ == 0) {
    if (!AttemptBind()) throw EIdCouldNotBindSocket();
    return;
  }
  if (client_port_max_ < client_port_min_) throw EIdInvalidPortRange(client_port_min_, client_port_max_);
  if (!BindInPortRange()) throw EIdCanNotBindPortInRange(client_port_min_, client_port_max_);
}

bool TIdSocketHandle::WaitReadable(int timeout) {
  if (!has_socket_) throw EIdConnClosedGracefully();
  if (TIdAntiFreezeBase::HookShouldRun()) {
    int idle = TIdAntiFreezeBase::Hook()->IdleTimeOut();
    if (timeout == kTimeoutNone) {
      while (!WaitReadable(idle)) {
      }
      return true;
    }
    if (timeout > idle) {
      if (WaitReadable(timeout - idle)) return true;
      timeout = idle;
    }
  }
  TIdSocketVector list{handle_};
  bool ready = GlobalStack->SockSelect(&list, nullptr, nullptr, timeout) == 1;
  TIdAntiFreezeBase::HookIdle(!ready, false);
  return ready;
}

bool TIdSocketHandle::RecvWithin(void* buffer, int length, int timeout, int& received) {
  if (!has_socket_) throw EIdConnClosedGracefully();
  // The time-out in force is kept while it lies at most an eighth (and at
  // most 1 s) under the limit, so that a limit shrinking a little from read
  // to read (a reply's deadline) does not cost a call each time; what it
  // falls short of is waited for the plain way below.
  int wanted = 0;  // none
  if (timeout >= 0) {
    const int slack = std::min(timeout / 8, 1000);
    // A new socket with timeout 8000 has a slack of 1000 and gets 7000. A following 7500 accepts
    // 6563 to 7500 and keeps 7000; 6900 is below 7000, so the option is set anew to 6038.
    wanted = receive_timeout_ > 0 && receive_timeout_ <= timeout && receive_timeout_ >= timeout - slack
                 ? receive_timeout_
                 : std::max(1, timeout - slack);
  }
  if (wanted != receive_timeout_) {
    const std::uint32_t ms = static_cast<std::uint32_t>(wanted);
    SetOption(platform::SOL_SOCKET, platform::SO_RCVTIMEO, &ms, sizeof ms);
    receive_timeout_ = wanted;
  }
  const std::uint64_t start = platform::GetTickCount64();
  received = Recv(buffer, length, 0);
  // Other errors also return true, with received telling the caller of the failure.
  if (received != Id_SOCKET_ERROR || GlobalStack->LastErrorCode() != platform::WSAEWOULDBLOCK) return true;
  const std::uint64_t waited = platform::GetTickCount64() - start;
  // The negative case must be tested first, as the cast would turn it into a huge number. Past
  // this line the remaining wait is above zero.
  if (timeout < 0 || waited >= static_cast<std::uint64_t>(timeout)) return false;
  if (!WaitReadable(timeout - static_cast<int>(waited))) return false;
  received = Recv(buffer, length, 0);
  return true;
}

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  GlobalStack->CheckResult(GlobalStack->SockSetOption(handle_, level, option, value, length));
}

void TIdSocketHandle::ResetHandle(bool resetLocal) {
  // The port range and the abort event are kept; only the socket's state and the addresses are
  // reset.
  has_socket_ = false;
  handle_ = Id_INVALID_SOCKET;
  receive_timeout_ = 0;
  peer_ip_.clear();
  peer_port_ = 0;
  if (resetLocal) {
    ip_.clear();
    port_ = 0;
  }
}
