// TPowersock's life (creation, the sockets library, destruction) and the
// notices its hidden window receives. The rest: powersock_errors.cpp
// (status, errors, time-out), powersock_tls.cpp, powersock_connect.cpp
// (look-up, connect, close) and powersock_transfer.cpp (reads and writes).
#include "http/powersock.h"

#include "framework/sysutils.h"

namespace {

int user_count = 0;

std::string VersionText(std::uint16_t version) { return IntToStr(version & 0xff) + "." + IntToStr(version >> 8); }

}  // namespace

int TPowersock::UserCount() { return user_count; }

TPowersock::TPowersock(TComponent* owner) : TComponent(owner) {
  ReportStatus(8, "Create");
  window_ = platform::CreateWindowEx("PsockWindowClass", &TPowersock::WindowProc);
  platform::SetWindowLong(window_, reinterpret_cast<platform::LPARAM>(this));
  // Not cleared: every use writes before it reads, and touching 64 KiB on
  // each construction is most of what a component costs to create.
  io_ = std::make_unique_for_overwrite<char[]>(kBufferSize + 1);
  timer_ = std::make_unique<TThreadTimer>(nullptr);
  timer_->SetEnabled(false);
  timer_->SetOnTimer([this](TObject* sender) { TimerTriggered(sender); });
  stack_info_ = std::make_unique<TStringList>();
  try {
    InitWinsock();
  } catch (...) {
    platform::DestroyWindow(window_);
    throw;
  }
}

void TPowersock::InitWinsock() {
  ReportStatus(8, "Initializing Winsock");
  if (Designing()) return;
  try {
    if (++user_count == 1) {
      platform::WSAData data{};
      platform::WSAStartup(0x0101, &data);
      stack_info_->Add("Version= " + VersionText(data.wVersion));
      stack_info_->Add("High Version= " + VersionText(data.wHighVersion));
      stack_info_->Add("Description= " + data.szDescription);
      stack_info_->Add("System= " + data.szSystemStatus);
      stack_info_->Add("Max Sockets= " + IntToStr(data.iMaxSockets));
      stack_info_->Add("Max Udp pack size= " + IntToStr(data.iMaxUdpDg));
    }
    started_ = true;
    socket_ = NewSocket(platform::IPPROTO_TCP, true);
    if (socket_ == platform::INVALID_SOCKET) throw ESockError("Initializaton of windows sockets failed");
  } catch (...) {
    if (started_ && --user_count == 0) platform::WSACleanup();
    started_ = false;
    throw ESockError("Initializaton of windows sockets failed");
  }
}

platform::SOCKET TPowersock::NewSocket(int protocol, bool linger, int family) {
  platform::SOCKET s = platform::socket(family, platform::SOCK_STREAM, protocol);
  if (s == platform::INVALID_SOCKET) return s;
  if (linger) {
    // Closing resets the connection at once instead of lingering.
    platform::linger_opt opt{1, 0};
    platform::setsockopt(s, platform::SOL_SOCKET, platform::SO_LINGER, &opt, sizeof opt);
  }
  if (platform::WSAAsyncSelect(s, window_, kSocketMessage, kSocketEvents) != 0) {
    platform::closesocket(s);
    return platform::INVALID_SOCKET;
  }
  return s;
}

TPowersock::~TPowersock() {
  being_destroyed_ = true;
  try {
    ReportStatus(8, "Destroy");
    TPowersock::Abort();
    Cancel();
  } catch (...) {
  }
  // A look-up still under way posts nothing to the window destroyed below.
  host_lookup_.reset();
  timer_.reset();
  platform::DestroyWindow(window_);
  window_ = nullptr;
  destroying_ = true;
  if (!Designing()) {
    try {
      RequestCloseSocket();
    } catch (...) {
    }
    if (started_ && --user_count == 0) platform::WSACleanup();
  }
}

// ---- notices -----------------------------------------------------------------

platform::LRESULT TPowersock::WindowProc(platform::HWND window, platform::UINT msg, platform::WPARAM wParam,
                                         platform::LPARAM lParam) {
  auto* self = reinterpret_cast<TPowersock*>(platform::GetWindowLong(window));
  if (msg < kSocketMessage || self == nullptr) return platform::DefWindowProc(window, msg, wParam, lParam);
  try {
    self->HandleMessage(msg, wParam, lParam);
  } catch (...) {
    // Nothing escapes a notice, including an event handler's exception.
  }
  return 0;
}

void TPowersock::HandleMessage(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam) {
  if (msg == kLookupMessage) {
    // Only the answer to the look-up under way counts.
    if (!host_lookup_ || wParam != lookup_tag_) return;
    last_event_ok_ = host_lookup_->Error() == 0;
    gate_ = true;
    return;
  }
  if (msg != kSocketMessage) return;
  // While a connect tries several addresses, their sockets' connect notices
  // decide which one becomes the connection.
  if (!attempts_.empty() && NoticeOfAttempt(static_cast<platform::SOCKET>(wParam), lParam)) return;
  // A notice for a socket closed since it was posted says nothing about ours.
  if (static_cast<platform::SOCKET>(wParam) != socket_) return;
  last_event_ok_ = platform::WSAGETSELECTERROR(lParam) == 0;
  switch (platform::WSAGETSELECTEVENT(lParam)) {
    case platform::FD_READ:
      if (OnDataArrival) OnDataArrival(this);
      break;
    case platform::FD_ACCEPT:
      connected_ = true;
      gate_ = true;  // what Accept waits for
      if (OnAcceptNotice) OnAcceptNotice(this);
      break;
    case platform::FD_CONNECT:
      connect_noticed_ = true;
      if (last_event_ok_) {
        connected_ = true;
        if (OnConnect) OnConnect(this);
      }
      break;
    case platform::FD_CLOSE:
      // While unread bytes wait the socket stays open; the reader sees the
      // end of the data itself. A close of a connection already closed here
      // (the number reused by the fresh socket) is ignored.
      if (connected_ && !DataAvailable()) RequestCloseSocket();
      break;
    default: break;
  }
}
