#include "http/powersock.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "framework/application.h"
#include "framework/streams.h"
#include "framework/sysutils.h"
#include "platform/connection_attempts.h"
#include "platform/system.h"

namespace {

constexpr long kSocketEvents =
    platform::FD_READ | platform::FD_OOB | platform::FD_ACCEPT | platform::FD_CONNECT | platform::FD_CLOSE;
// No byte accepted by the socket for this long ends SendBuffer when TimeOut is 0.
constexpr int kSendStallLimitMs = 30000;
// With a window on screen the toolkit's own input is not in the platform
// queue, so a wait wakes this often to let it run.
constexpr int kToolkitSliceMs = 40;
// Without one a wait still wakes now and then: the read and capture loops
// look at the socket again, so a readiness change that was missed costs
// this long at most instead of hanging.
constexpr int kIdleSliceMs = 1000;
// While bytes keep coming a capture runs the message queue this often (and
// whenever it has to wait), not after every chunk: a click is still seen
// well within 50 ms, and a fast transfer is not slowed by the queue.
constexpr std::uint64_t kCapturePumpMs = 20;
// A body buffer this large is advised for huge pages.
constexpr std::size_t kHugeBodyBytes = std::size_t{4} << 20;

int user_count = 0;

struct ErrorEntry {
  int number;
  const char* text;
};

// This component's words for the socket errors, as ErrorText and
// OnSocketError give them ("10061:Connection refused"). The transport
// (net/stack.cpp) words the same numbers its own way; the two tables stay
// apart because each text is what its component reports.
const ErrorEntry kErrorTable[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Wrong protocol type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Network dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to Host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Incompatible version of WINSOCK.DLL"},
    {10093, "Successful WSAStartup not yet performed"},
    {11001, "Host not found"},
    {11002, "Non-Authoritative Host not found"},
    {11003, "Non-Recoverable error: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record of requested type"},
};
static_assert(sizeof kErrorTable / sizeof kErrorTable[0] == 50);

std::string VersionText(std::uint16_t version) {
  return IntToStr(version & 0xff) + "." + IntToStr(version >> 8);
}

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
    default:
      break;
  }
}

// ---- status, errors, time-out ------------------------------------------------

void TPowersock::ReportStatus(int level, const std::string& text) {
  if (level > report_level_) return;
  status_text_ = text;
  if (being_destroyed_ || !OnStatus) return;
  try {
    OnStatus(this, text);
  } catch (...) {
  }
}

std::string TPowersock::ErrorText(int number) {
  ReportStatus(8, "Looking Up Error Message");
  if (number == 0) return std::string();
  for (const ErrorEntry& e : kErrorTable)
    if (e.number == number) return IntToStr(number) + ":" + e.text;
  return "Unknown Error No. " + IntToStr(number);
}

void TPowersock::CheckSocketError(int ignore) {
  last_socket_error_ = platform::WSAGetLastError();
  if (last_socket_error_ == ignore || last_socket_error_ <= 10000) return;
  std::string text = ErrorText(last_socket_error_);
  if (OnSocketError) OnSocketError(this, static_cast<std::int16_t>(last_socket_error_), text);
  throw ESockError(text);
}

void TPowersock::TimerOn() {
  ReportStatus(8, "Timer On");
  timed_out_ = false;
  timer_->SetEnabled(false);
  timer_->SetInterval(timeout_ > 0 ? static_cast<unsigned>(timeout_) : 0);
  timer_->SetEnabled(true);
}

void TPowersock::TimerOff() {
  ReportStatus(8, "Timer Off");
  timer_->SetEnabled(false);
}

void TPowersock::RestartSilence() {
  ReportStatus(8, "Timer On");
  timed_out_ = false;
  last_bytes_tick_ = platform::GetTickCount64();
}

void TPowersock::TimerTriggered(TObject*) {
  if (capturing_ && timeout_ > 0) {
    std::uint64_t silent = platform::GetTickCount64() - last_bytes_tick_;
    if (silent < static_cast<std::uint64_t>(timeout_)) {
      // Bytes came since the timer was armed: wait for the rest of the silence.
      timer_->SetEnabled(false);
      timer_->SetInterval(static_cast<unsigned>(static_cast<std::uint64_t>(timeout_) - silent));
      timer_->SetEnabled(true);
      return;
    }
  }
  ReportStatus(8, "Timer Triggered");
  TimerOff();
  timed_out_ = true;
  gate_ = true;
  Abort();
}

void TPowersock::WaitAndPump() {
  platform::WaitMessage(Application->Backend() != nullptr ? kToolkitSliceMs : kIdleSliceMs);
  Application->ProcessMessages();
}

bool TPowersock::WaitWritable(int ms) {
  platform::fd_set set;
  platform::FD_ZERO(&set);
  platform::FD_SET(socket_, &set);
  platform::timeval tv{ms / 1000, (ms % 1000) * 1000L};
  const bool forBytes = tls_ready_ && tls_write_wants_read_;
  return platform::select(0, forBytes ? &set : nullptr, forBytes ? nullptr : &set, nullptr, &tv) > 0;
}

// ---- TLS -----------------------------------------------------------------------

using platform::TlsStep;

void TPowersock::StartTLS(const std::string& hostName) {
  ReportStatus(8, "TLS Handshake");
  if (tls_) return;
  if (!connected_) throw ESockError(ErrorText(platform::WSAENOTCONN));
  tls_host_ = hostName;
  tls_ended_without_notice_ = false;
  tls_ = std::make_unique<platform::TlsChannel>(socket_, platform::TlsOptions{hostName, ca_file_});
  platform::TlsChannel* const channel = tls_.get();
  TlsStep step = TlsStep::WantRead;
  bool lost = false;  // the socket was closed under the handshake (the peer's close notice)
  TimerOn();
  try {
    // Each step does what it can at once; when it waits for bytes, the
    // socket's next notice (or a timer, or a click) wakes the queue. Send
    // room has no notice of its own: it is awaited briefly, as SendFile
    // does, and then the queue runs.
    while (!canceled_) {
      step = channel->Handshake();
      if (step == TlsStep::WantRead) {
        WaitAndPump();
      } else if (step == TlsStep::WantWrite) {
        WaitWritable(50);
        Application->ProcessMessages();
      } else {
        break;
      }
      if (tls_.get() != channel || !connected_) {
        lost = true;
        break;
      }
    }
  } catch (...) {
    TimerOff();
    if (tls_.get() == channel) {
      DropTls();
      try {
        RequestCloseSocket();
      } catch (...) {
      }
    }
    throw;
  }
  TimerOff();
  if (!lost && !canceled_ && step == TlsStep::Done) {
    tls_ready_ = true;
    return;
  }
  platform::TlsFailure reason = platform::TlsFailure::Closed;
  std::string detail;
  if (!lost && !canceled_) {
    reason = channel->Failure();
    detail = channel->FailureText();
  }
  // Nothing may go out in the clear after a failed start: the socket closes.
  if (tls_.get() == channel) {
    DropTls();
    try {
      RequestCloseSocket();
    } catch (...) {
      // the TLS failure is the one to report
    }
  }
  if (canceled_) {
    canceled_ = false;
    if (timed_out_)
      throw ESockTLSError(platform::TlsFailure::TimedOut,
                          platform::TlsFailureMessage(platform::TlsFailure::TimedOut, hostName, ""));
    throw EAbortError("TLS handshake aborted");
  }
  throw ESockTLSError(reason, platform::TlsFailureMessage(reason, hostName, detail));
}

void TPowersock::DropTls() {
  if (tls_ && tls_ready_) tls_->Shutdown();  // the close notice, if the socket takes it at once
  tls_.reset();
  tls_ready_ = false;
  tls_write_wants_read_ = false;
  tls_read_ahead_.clear();
}

int TPowersock::TlsStepFailed() {
  // A failed socket call is reported as in the clear; anything TLS itself
  // refused (a bad record, an alert) raises.
  if (tls_->SocketError() != 0) {
    platform::WSASetLastError(tls_->SocketError());
    return -1;
  }
  throw ESockTLSError(tls_->Failure(), platform::TlsFailureMessage(tls_->Failure(), tls_host_, tls_->FailureText()));
}

int TPowersock::ReadTls(char* buffer, int length) {
  int total = 0;
  while (total < length) {
    int count = 0;
    TlsStep step = tls_->Read(buffer + total, length - total, count);
    if (step == TlsStep::Done) {
      total += count;
      continue;
    }
    // What came first is handed out; the end or the failure is found again
    // by the next read (the channel keeps it).
    if (total > 0) break;
    if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
      platform::WSASetLastError(platform::WSAEWOULDBLOCK);
      return -1;
    }
    if (step == TlsStep::Closed) {
      tls_ended_without_notice_ = tls_->EndedWithoutNotice();
      return 0;
    }
    return TlsStepFailed();
  }
  return total;
}

int TPowersock::Receive(char* buffer, int length, bool peek) {
  if (!tls_ready_) return platform::recv(socket_, buffer, length, peek ? platform::MSG_PEEK : 0);
  if (tls_read_ahead_.empty()) {
    if (!peek) return ReadTls(buffer, length);
    tls_read_ahead_.resize(static_cast<std::size_t>(length));
    int k = ReadTls(tls_read_ahead_.data(), length);
    tls_read_ahead_.resize(k > 0 ? static_cast<std::size_t>(k) : 0);
    if (k <= 0) return k;
  }
  int n = std::min(length, static_cast<int>(tls_read_ahead_.size()));
  std::memcpy(buffer, tls_read_ahead_.data(), static_cast<std::size_t>(n));
  if (!peek) tls_read_ahead_.erase(0, static_cast<std::size_t>(n));
  return n;
}

int TPowersock::Send(const char* buffer, int length) {
  if (!tls_ready_) return platform::send(socket_, buffer, length, 0);
  int count = 0;
  TlsStep step = tls_->Write(buffer, length, count);
  tls_write_wants_read_ = step == TlsStep::WantRead;
  switch (step) {
    case TlsStep::Done:
      return count;
    case TlsStep::WantRead:
    case TlsStep::WantWrite:
      platform::WSASetLastError(platform::WSAEWOULDBLOCK);
      return -1;
    case TlsStep::Closed:
      platform::WSASetLastError(platform::WSAESHUTDOWN);
      return -1;
    case TlsStep::Failed:
      break;
  }
  return TlsStepFailed();
}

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

void TPowersock::Connect() {
  ReportStatus(8, "Connecting");
  // Refused before the pending cancel is discarded: that cancel belongs to
  // the transfer running on this connection (a time-out's, say), which must
  // still end with it.
  if (connected_ || connecting_) throw ESockAlreadyConnected();
  canceled_ = false;
  tls_ended_without_notice_ = false;
  const TFlagScope underWay(connecting_);
  int retries = 0;
  for (;;) {
    try {
      ResolveHost();
    } catch (const ESockLookupStopped&) {
      throw;
    } catch (const ESockError&) {
      // No address: OnInvalidHost may name another host.
    }
    if (!peers_.empty()) break;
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
        const int slice = Application->Backend() != nullptr ? kToolkitSliceMs : kIdleSliceMs;
        platform::WaitMessage(schedule_.WaitBeforeNext(platform::GetTickCount64(), slice));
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
    attempts_.erase(std::remove_if(attempts_.begin(), attempts_.end(),
                                   [&](const Attempt& a) { return a.socket == socket_; }),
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

bool TPowersock::DataAvailable() {
  ReportStatus(8, "Data Available");
  if (tls_ready_) {
    // Decrypted bytes wait, or come now without waiting (kept for the
    // reader); a broken session counts too, so that the reader reports it
    // instead of taking the close for the end of the data.
    if (!tls_read_ahead_.empty()) return true;
    tls_read_ahead_.resize(kBufferSize);
    int count = 0;
    TlsStep step = tls_->Read(tls_read_ahead_.data(), kBufferSize, count);
    tls_read_ahead_.resize(step == TlsStep::Done ? static_cast<std::size_t>(count) : 0);
    // The end found here (the socket's close notice asks) closes the socket
    // before the reader sees it: how TLS ended is kept for the reader.
    if (step == TlsStep::Closed) tls_ended_without_notice_ = tls_->EndedWithoutNotice();
    return step == TlsStep::Done || step == TlsStep::Failed;
  }
  char byte;
  return platform::recv(socket_, &byte, 1, platform::MSG_PEEK) >= 1;
}

void TPowersock::SendBuffer(const char* buffer, std::uint16_t length) {
  ReportStatus(4, "Sending Buffer");
  TimerOn();
  try {
    if (!canceled_) {
      std::size_t left = length;
      if (left == 0) {
        left = ::strnlen(buffer, kBufferSize);
        if (left > 65535) throw ESockError(Format("Text too long to send (%zu bytes, at most 65535)", left));
      }
      const int stallLimit = timeout_ > 0 ? timeout_ : kSendStallLimitMs;
      std::uint64_t lastProgress = platform::GetTickCount64();
      while (left > 0 && !canceled_) {
        int n = Send(buffer, static_cast<int>(left));
        if (n == 0) break;
        if (n > 0) {
          buffer += n;
          left -= static_cast<std::size_t>(n);
          lastProgress = platform::GetTickCount64();
          continue;
        }
        CheckSocketError(platform::WSAEWOULDBLOCK);
        // "Would block": wait for room, without running the message queue,
        // but not for ever.
        auto waited = static_cast<int>(platform::GetTickCount64() - lastProgress);
        if (waited >= stallLimit) {
          canceled_ = true;
          break;
        }
        WaitWritable(stallLimit - waited);
      }
    }
    if (canceled_) {
      canceled_ = false;
      throw EAbortError("Socket send aborted");
    }
  } catch (...) {
    TimerOff();
    throw;
  }
  TimerOff();
}

void TPowersock::Write(const std::string& text) {
  ReportStatus(8, "Write");
  // The text ends at its first NUL byte, and must fit SendBuffer's 16-bit length.
  std::size_t length = text.size();
  const void* nul = std::memchr(text.data(), 0, length);
  if (nul != nullptr) length = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
  if (length > 65535) throw ESockError(Format("Text too long to send (%zu bytes, at most 65535)", length));
  std::memcpy(io_.get(), text.data(), length);
  io_[length] = '\0';
  SendBuffer(io_.get(), 0);
}

void TPowersock::Writeln(const std::string& text) {
  ReportStatus(8, "Writeln");
  Write(text + "\r\n");
}

std::string TPowersock::ReadLn() {
  ReportStatus(8, "ReadLn");
  TimerOn();
  std::string result;
  try {
    int taken = 0;
    while (!canceled_) {
      int room = kBufferSize - taken;
      if (room == 0) throw ESockError(Format("Line longer than %d bytes", kBufferSize));
      int k = Receive(io_.get(), room, true);
      if (k == 0) {
        result.clear();  // the peer closed, also in the middle of a line
        break;
      }
      if (k < 0) {
        last_socket_error_ = platform::WSAGetLastError();
        if (last_socket_error_ == platform::WSAENOTCONN) {
          result.clear();
          break;
        }
        CheckSocketError(platform::WSAEWOULDBLOCK);
        WaitAndPump();  // nothing yet: sleep until the socket, a timer or a message wakes us
        continue;
      }
      const void* lf = std::memchr(io_.get(), '\n', static_cast<std::size_t>(k));
      int take = lf != nullptr ? static_cast<int>(static_cast<const char*>(lf) - io_.get()) + 1 : k;
      int got = Receive(io_.get(), take, false);
      if (got > 0) result.append(io_.get(), static_cast<std::size_t>(got));
      if (lf != nullptr && got == take) break;
      if (got > 0) taken += got;
      Application->ProcessMessages();
    }
    if (canceled_) {
      canceled_ = false;
      throw EAbortError("Socket readln aborted");
    }
  } catch (...) {
    TimerOff();
    throw;
  }
  TimerOff();
  return result;
}

std::string TPowersock::Transaction(const std::string& command) {
  ReportStatus(8, "Transaction");
  reply_code_ = 0;
  Writeln(command);
  reply_text_ = ReadLn();
  if (!reply_text_.empty()) {
    ReportStatus(1, reply_text_);
    std::size_t digits = 0;
    while (digits < reply_text_.size() && digits < 10 && reply_text_[digits] >= '0' && reply_text_[digits] <= '9')
      ++digits;
    if (digits > 0) {
      long long value = std::stoll(reply_text_.substr(0, digits));
      if (value > 32767) throw ESockError("Reply code out of range: " + reply_text_.substr(0, digits));
      reply_code_ = static_cast<std::int16_t>(value);
    }
  }
  return reply_text_;
}

void TPowersock::CaptureString(std::string& text, int maximum) {
  CaptureText(text, maximum, -1, std::string());
}

void TPowersock::CaptureStringLimited(std::string& text, long long limit, const std::string& tooLong) {
  CaptureText(text, -1, limit, tooLong);
}

void TPowersock::CaptureText(std::string& text, long long maximum, long long limit, const std::string& tooLong) {
  ReportStatus(8, "Capture String");
  received_count_ = 0;
  TimerOn();
  text.clear();
  try {
    // The maximum is tested before each receive, so a chunk may overshoot it;
    // the limit is never overshot.
    // A large body (reserved for the announced length, or grown) is advised
    // for huge pages: first touch of fresh memory is most of the cost of an
    // in-memory transfer.
    std::size_t advised = 0;
    auto advise = [&] {
      if (text.capacity() == advised) return;
      advised = text.capacity();
      if (advised >= kHugeBodyBytes) platform::AdviseHugePages(text.data(), advised);
    };
    advise();
    Capture([&] { return maximum == -1 || static_cast<long long>(text.size()) < maximum; },
            [&](const char* data, int k) {
              if (limit >= 0 && static_cast<long long>(text.size()) + k > limit) {
                text.append(data, static_cast<std::size_t>(limit - static_cast<long long>(text.size())));
                throw ESockError(tooLong);
              }
              text.append(data, static_cast<std::size_t>(k));
              advise();
            });
  } catch (...) {
    TimerOff();
    throw;
  }
  TimerOff();
}

void TPowersock::CaptureFile(const std::string& fileName) {
  ReportStatus(8, "CaptureFile");
  received_count_ = 0;
  TimerOn();
  try {
    TFileStream file(fileName, fmCreate);
    Capture([] { return true; }, [&](const char* data, int k) { file.WriteBuffer(data, k); });
  } catch (...) {
    TimerOff();
    throw;
  }
  TimerOff();
}

void TPowersock::CaptureInto(const std::function<bool()>& wantMore,
                             const std::function<void(const char*, int)>& store) {
  ReportStatus(8, "Capture");
  received_count_ = 0;
  TimerOn();
  try {
    Capture(wantMore, store);
  } catch (...) {
    TimerOff();
    throw;
  }
  TimerOff();
}

void TPowersock::Capture(const std::function<bool()>& wantMore,
                         const std::function<void(const char*, int)>& store) {
  capturing_ = true;
  last_bytes_tick_ = platform::GetTickCount64();
  std::uint64_t pumped = last_bytes_tick_;
  try {
    while (!canceled_ && wantMore()) {
      int k = Receive(io_.get(), kBufferSize, false);
      if (k == 0) break;
      if (k > 0) {
        store(io_.get(), k);
        received_count_ += k;
        if (OnPacketRecvd) OnPacketRecvd(this);
        RestartSilence();  // the time-out measures the silence since the last bytes
        if (last_bytes_tick_ - pumped < kCapturePumpMs) continue;
      } else {
        last_socket_error_ = platform::WSAGetLastError();
        if (last_socket_error_ == platform::WSAENOTCONN) break;
        CheckSocketError(platform::WSAEWOULDBLOCK);
        WaitAndPump();
        pumped = platform::GetTickCount64();
        continue;
      }
      Application->ProcessMessages();
      pumped = platform::GetTickCount64();
    }
  } catch (...) {
    capturing_ = false;
    throw;
  }
  capturing_ = false;
  if (canceled_) {
    canceled_ = false;
    throw EAbortError("Socket capture aborted");
  }
}

void TPowersock::SendFile(const std::string& fileName) {
  ReportStatus(8, "SendFile");
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  const long long size = file.Size();
  while (file.Position() < size && !canceled_) {
    long long block = file.Read(io_.get(), kBufferSize);
    if (block <= 0) break;
    const char* p = io_.get();
    while (block > 0 && !canceled_) {
      int n = Send(p, static_cast<int>(block));
      if (n == 0) break;
      if (n > 0) {
        sent_count_ += n;
        if (OnPacketSent) OnPacketSent(this);
        p += n;
        block -= n;
        Application->ProcessMessages();
      } else {
        CheckSocketError(platform::WSAEWOULDBLOCK);
        // The peer reads slowly: wait a little for room, then let the
        // message queue run (a cancel may come from there).
        WaitWritable(50);
        Application->ProcessMessages();
      }
    }
  }
  if (canceled_) {
    canceled_ = false;
    throw EAbortError("Socket send aborted");
  }
}

platform::SOCKET TPowersock::Accept() {
  ReportStatus(4, "Accepting");
  for (;;) {
    while (!gate_ && !canceled_) WaitAndPump();
    if (canceled_) throw ESockError("Accepting Canceled");
    if (!last_event_ok_) throw ESockError("Error creating Data Connection");
    int len = sizeof remote_address_;
    platform::sockaddr_in peer{};
    platform::SOCKET s = platform::accept(socket_, &peer, &len);
    if (s == platform::INVALID_SOCKET) {
      // The notice was used up by an earlier accept: wait for the next one.
      CheckSocketError(platform::WSAEWOULDBLOCK);
      gate_ = false;
      continue;
    }
    gate_ = false;
    platform::WSAAsyncSelect(s, window_, kSocketMessage, kSocketEvents);
    remote_address_ = peer;
    if (canceled_) {
      canceled_ = false;
      platform::closesocket(s);
      throw EAbortError("Socket accept aborted");
    }
    return s;
  }
}
