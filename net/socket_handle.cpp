#include "net/socket_handle.h"

#include "net/component.h"
#include "net/exceptions.h"

TIdSocketHandle::~TIdSocketHandle() { ReleaseSocket(); }

void TIdSocketHandle::ReleaseSocket(bool) {
  if (!has_socket_) return;
  has_socket_ = false;
  GlobalStack->SockShutdown(handle_, platform::SD_SEND);
  GlobalStack->SockClose(handle_);
}

int TIdSocketHandle::ConnectPeer(int family) {
  int rc = abort_event_ != 0
               ? GlobalStack->SockConnectAbortable(handle_, family, peer_ip_, peer_port_, abort_event_)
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
    ip_ = other->ip_;
    port_ = other->port_;
    peer_ip_ = other->peer_ip_;
    peer_port_ = other->peer_port_;
    return;
  }
  TCollectionItem::Assign(source);
}

void TIdSocketHandle::AllocateSocket(int type, int protocol) {
  ReleaseSocket();
  handle_ = GlobalStack->OpenSocket(type, protocol);
  has_socket_ = true;
}

bool TIdSocketHandle::AttemptBind() {
  if (GlobalStack->CheckResult(GlobalStack->SockBind(handle_, Id_PF_INET, ip_, port_),
                               {platform::WSAEADDRINUSE}))
    return false;
  int family;
  GlobalStack->SockLocalAddress(handle_, family, ip_, port_);
  return true;
}

bool TIdSocketHandle::BindInPortRange() {
  for (int p = client_port_max_; p >= client_port_min_; --p) {
    port_ = p;
    if (AttemptBind()) return true;
  }
  return false;
}

void TIdSocketHandle::BindLocal() {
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
    if (timeout == -2) {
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

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  GlobalStack->CheckResult(GlobalStack->SockSetOption(handle_, level, option, value, length));
}

void TIdSocketHandle::ResetHandle(bool resetLocal) {
  has_socket_ = false;
  handle_ = Id_INVALID_SOCKET;
  peer_ip_.clear();
  peer_port_ = 0;
  if (resetLocal) {
    ip_.clear();
    port_ = 0;
  }
}
