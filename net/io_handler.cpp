#include "net/io_handler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "platform/connection_attempts.h"
#include "platform/system.h"

namespace {

// The transport's blocking waits run in steps of this long at most, so that
// a user interface's hook runs between them.
constexpr int kWaitStepMs = 125;
// The bound of a connect without one while a user interface waits on us.
constexpr int kHookedConnectBoundMs = 120000;
// ConnectRacing's bound when there is none.
constexpr long long kUnbounded = kTimeoutNone;

int WaitStep() {
  if (!TIdAntiFreezeBase::HookShouldRun()) return kWaitStepMs;
  return std::min(TIdAntiFreezeBase::Hook()->IdleTimeOut(), kWaitStepMs);
}

// The addresses a connect to `host` tries (TIdStack::ResolveToAddresses),
// waited for at most `ms` ms when `ms` > 0;
// EIdConnectTimeout after that. The system's resolver cannot be
// interrupted, so the look-up runs in a thread of its own: one that
// outlasts the bound finishes alone and its answer is dropped. That thread
// holds a network component of its own (taken here, while the caller's
// keeps the stack alive), so the stack it calls outlives it, and it touches
// nothing that a process's exit tears down: a program may end while a
// look-up still waits. Address texts and "localhost" need no look-up.
std::vector<std::string> AddressesWithin(const std::string& host, int ms) {
  if (ms <= 0 || GlobalStack->IsIPAddressText(host) || UpperCase(host) == "LOCALHOST")
    return GlobalStack->ResolveToAddresses(host);

  struct Outcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::vector<std::string> addresses;
    int error = 0;
    std::exception_ptr failure;
  };
  auto outcome = std::make_shared<Outcome>();
  TIdStack* stack = GlobalStack;
  std::thread([outcome, stack, host, keepStack = std::make_unique<TIdComponent>(nullptr)] {
    int error = 0;
    std::vector<std::string> addresses;
    std::exception_ptr failure;
    try {
      addresses = stack->LookUpAddresses(host, error);
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(outcome->mutex);
    outcome->addresses = std::move(addresses);
    outcome->error = error;
    outcome->failure = failure;
    outcome->done = true;
    outcome->finished.notify_all();
  }).detach();

  // Waits in the connect's steps, running a user interface's hook between them.
  const int step = WaitStep();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(outcome->mutex);
  while (!outcome->done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) throw EIdConnectTimeout();
    outcome->finished.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(step)));
    if (!outcome->done && TIdAntiFreezeBase::HookShouldRun()) {
      lock.unlock();
      TIdAntiFreezeBase::HookIdle(true, false);
      lock.lock();
    }
  }
  if (outcome->failure) std::rethrow_exception(outcome->failure);
  if (outcome->addresses.empty()) GlobalStack->RecordAndRaise(outcome->error);
  return platform::AttemptOrder(outcome->addresses, TIdStack::FamilyOfAddress);
}

using Attempts = std::vector<std::unique_ptr<TIdSocketHandle>>;

// Waits up to `ms` ms for the pending non-blocking connects, then runs the
// hook. True when one has connected: it is then the only one left. Those
// that failed are dropped and their errors told to `schedule`.
bool AwaitAttempts(Attempts& pending, platform::ConnectionAttempts& schedule, int ms) {
  TIdSocketVector writable, failed;
  for (const auto& p : pending) writable.push_back(p->Handle());
  failed = writable;
  GlobalStack->SockSelect(nullptr, &writable, &failed, ms);
  TIdAntiFreezeBase::HookIdle(true, false);
  for (std::size_t i = pending.size(); i-- > 0;) {
    const TIdStackSocketHandle s = pending[i]->Handle();
    const bool ready = std::find(writable.begin(), writable.end(), s) != writable.end();
    if (!ready && std::find(failed.begin(), failed.end(), s) == failed.end()) continue;
    int error = 0, size = sizeof error;
    if (GlobalStack->SockGetOption(s, platform::SOL_SOCKET, platform::SO_ERROR, &error, &size) != 0)
      error = GlobalStack->LastErrorCode();
    if (error == 0 && ready) {
      auto winner = std::move(pending[i]);
      pending.clear();
      pending.push_back(std::move(winner));
      return true;
    }
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    schedule.Failed(error != 0 ? error : platform::WSAECONNREFUSED, platform::GetTickCount64());
  }
  return false;
}

}  // namespace

TIdIOHandler::~TIdIOHandler() { Close(); }

void TIdIOHandler::ConnectToHost(const std::string&, int, const std::string&, int, int, int, int) {}

TIdIOHandlerSocket::~TIdIOHandlerSocket() {
  // By the time the base destructor calls Close, virtual dispatch reaches only the base version,
  // so the socket has to be released here.
  Close();
  if (socks_info_ != nullptr && socks_info_ != own_socks_info_.get()) socks_info_->RemoveFreeNotification(this);
}

TIdSocksInfo* TIdIOHandlerSocket::SocksInfo() {
  // Created on first use, so callers such as ConnectToHost get an object without checking for
  // null.
  if (socks_info_ == nullptr) {
    own_socks_info_ = std::make_unique<TIdSocksInfo>(nullptr);
    socks_info_ = own_socks_info_.get();
    socks_info_->SetIOHandler(this);
  }
  return socks_info_;
}

void TIdIOHandlerSocket::SetSocksInfo(TIdSocksInfo* info) {
  if (info == socks_info_) return;
  // Only an object owned elsewhere was registered for free notification; the handler's own one was
  // not.
  if (socks_info_ != nullptr && socks_info_ != own_socks_info_.get()) socks_info_->RemoveFreeNotification(this);
  if (info == nullptr) {
    socks_info_ = nullptr;
    own_socks_info_.reset();
  } else if (info->Owner() != nullptr) {
    own_socks_info_.reset();
    socks_info_ = info;
    info->FreeNotification(this);
    info->SetIOHandler(this);
  } else {
    if (!own_socks_info_) own_socks_info_ = std::make_unique<TIdSocksInfo>(nullptr);
    // The settings are copied, so later changes to info have no effect here and the caller may
    // destroy it.
    own_socks_info_->Assign(info);
    socks_info_ = own_socks_info_.get();
    socks_info_->SetIOHandler(this);
  }
}

void TIdIOHandlerSocket::Notification(TComponent* component, TOperation operation) {
  TIdIOHandler::Notification(component, operation);
  if (operation == opRemove && component == socks_info_) socks_info_ = nullptr;
}

void TIdIOHandlerSocket::Close() {
  TIdIOHandler::Close();
  if (socket_handle_) socket_handle_->ReleaseSocket();
  // The time-out belongs to the socket just released; a stale value would make SetSendTimeout skip
  // the call on the next socket.
  send_timeout_ = 0;
}

void TIdIOHandlerSocket::SetSendTimeout(int timeout) {
  timeout = std::max(0, timeout);
  // Without a socket the value is dropped, not remembered, so this has to be called after the
  // connect has allocated one.
  if (timeout == send_timeout_ || !socket_handle_ || !socket_handle_->HasSocket()) return;
  const std::uint32_t ms = static_cast<std::uint32_t>(timeout);
  socket_handle_->SetOption(platform::SOL_SOCKET, platform::SO_SNDTIMEO, &ms, sizeof ms);
  send_timeout_ = timeout;
}

void TIdIOHandlerSocket::Open() {
  TIdIOHandler::Open();
  if (!socket_handle_) {
    socket_handle_ = std::make_unique<TIdSocketHandle>(nullptr);
  } else {
    // ResetHandle forgets a socket without closing it, so a handler that is still connected needs
    // Close before it is opened again.
    socket_handle_->ResetHandle(true);
  }
}

bool TIdIOHandler::RecvWithin(void* buffer, int length, int timeout, int& received) {
  // When the wait runs out, received is left untouched; callers may read it only after true.
  if (!WaitReadable(timeout)) return false;
  received = Recv(buffer, length);
  return true;
}

bool TIdIOHandlerSocket::RecvWithin(void* buffer, int length, int timeout, int& received) {
  // The anti-freeze hook needs the wait in slices, and a poll of 0 ms is
  // no wait at all: those keep the plain way.
  if (!platform::kRecvTimeoutKeepsConnection || !Connected() || timeout == 0 || TIdAntiFreezeBase::HookShouldRun())
    return TIdIOHandler::RecvWithin(buffer, length, timeout, received);
  return socket_handle_->RecvWithin(buffer, length, timeout, received);
}

int TIdIOHandlerSocket::Recv(void* buffer, int length) {
  if (!Connected()) throw EIdClosedSocket();
  return socket_handle_->Recv(buffer, length, 0);
}

int TIdIOHandlerSocket::Send(const void* buffer, int length) {
  if (!Connected()) throw EIdClosedSocket();
  return socket_handle_->Send(buffer, length, 0);
}

void TIdIOHandlerSocket::ConnectToHost(const std::string& host, int port, const std::string& boundIP, int boundPort,
                                       int boundPortMin, int boundPortMax, int timeout) {
  TIdSocksInfo* socks = SocksInfo();
  bool proxied = socks->Version() != svNoSocks;
  std::string targetHost = proxied ? socks->Host() : host;
  int targetPort = proxied ? socks->Port() : port;

  // The socket is bound before the look-up, in the family of the bound
  // address (IPv4 unless that is an IPv6 text); a server reached over the
  // other family gets a socket of its own below.
  bound_ip_ = boundIP;
  bound_port_ = boundPort;
  bound_port_min_ = boundPortMin;
  bound_port_max_ = boundPortMax;
  const int boundFamily = TIdStack::FamilyOfAddress(boundIP);
  AllocateAndBind(*socket_handle_, boundFamily);
  send_timeout_ = 0;

  if (!GlobalStack->IsIPAddressText(targetHost)) ReportStatus(stResolving, targetHost);
  // A bounded connect bounds the name's look-up too: both share the time.
  const auto lookUpStart = std::chrono::steady_clock::now();
  std::vector<std::string> peers = AddressesWithin(targetHost, timeout);
  if (timeout > 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lookUpStart);
    timeout = std::max(1, timeout - static_cast<int>(spent.count()));
  }
  if (!boundIP.empty()) {
    // A bound address speaks one family only.
    std::erase_if(peers, [&](const std::string& p) { return TIdStack::FamilyOfAddress(p) != boundFamily; });
    if (peers.empty()) throw EIdBoundFamilyMismatch(boundIP, targetHost);
  }

  if (peers.size() > 1) {
    ConnectRacing(peers, targetPort, timeout);
  } else {
    const int family = TIdStack::FamilyOfAddress(peers.front());
    if (family != socket_handle_->Family()) AllocateAndBind(*socket_handle_, family);
    socket_handle_->AssignPeer(peers.front(), targetPort);
    if (!use_nagle_) {
      std::int32_t on = 1;
      socket_handle_->SetOption(platform::IPPROTO_TCP, platform::TCP_NODELAY, &on, sizeof on);
    }
    ReportStatus(stConnecting, socket_handle_->PeerIP());

    if (timeout != kTimeoutDefault && timeout != kTimeoutPoll) {
      ConnectWithTimeout(timeout);
    } else if (TIdAntiFreezeBase::HookShouldRun()) {
      ConnectWithTimeout(kHookedConnectBoundMs);
    } else {
      GlobalStack->CheckResult(socket_handle_->ConnectPeer(family));
    }
  }
  // A settings component may be shared by several handlers: negotiate over
  // this one, whichever adopted the settings last.
  socks->SetIOHandler(this);
  socks->MakeSocksConnection(host, port);
}

void TIdIOHandlerSocket::AllocateAndBind(TIdSocketHandle& handle, int family) {
  handle.AllocateSocket(Id_SOCK_STREAM, Id_IPPROTO_IP, family);
  handle.SetIP(bound_ip_);
  handle.SetPort(bound_port_);
  handle.SetClientPortMin(bound_port_min_);
  handle.SetClientPortMax(bound_port_max_);
  handle.BindLocal();
}

// Happy Eyeballs on the schedule of platform::ConnectionAttempts, waited for
// with a socket select. The first connect that completes wins and the
// others are closed. The whole attempt keeps the bound of the single
// connect (the time-out, or two minutes under a user interface); a failure
// of every address reports the first address's error as the single connect
// would, and running out of time "Connect timed out.".
void TIdIOHandlerSocket::ConnectRacing(const std::vector<std::string>& peers, int port, int timeout) {
  long long bound = timeout;
  if (timeout == kTimeoutDefault || timeout == kTimeoutPoll)
    bound = TIdAntiFreezeBase::HookShouldRun() ? kHookedConnectBoundMs : kUnbounded;
  const bool reportAsBounded = bound != kUnbounded || timeout == kTimeoutNone;
  socket_handle_->ReleaseSocket();  // each address gets a socket of its own family

  Attempts pending;
  platform::ConnectionAttempts schedule(peers.size());
  const std::uint64_t start = platform::GetTickCount64();
  bool won = false;
  while (!won) {
    std::uint64_t now = platform::GetTickCount64();
    if (bound != kUnbounded && now - start >= static_cast<std::uint64_t>(bound)) {
      pending.clear();
      Close();
      throw EIdConnectTimeout();
    }
    while (schedule.NextDue(now, !pending.empty())) {
      const std::string& peer = peers[schedule.Start(now)];
      auto attempt = std::make_unique<TIdSocketHandle>(nullptr);
      AllocateAndBind(*attempt, TIdStack::FamilyOfAddress(peer));
      attempt->AssignPeer(peer, port);
      ReportStatus(stConnecting, peer);
      GlobalStack->SockSetBlocking(attempt->Handle(), false);
      if (attempt->ConnectPeer(attempt->Family()) == 0) {
        pending.clear();
        pending.push_back(std::move(attempt));
        won = true;
        break;
      }
      const int error = GlobalStack->LastErrorCode();
      if (error == platform::WSAEWOULDBLOCK || error == platform::WSAEINPROGRESS) {
        pending.push_back(std::move(attempt));
        break;
      }
      now = platform::GetTickCount64();
      schedule.Failed(error, now);
    }
    if (won) break;  // connected at once
    if (pending.empty()) {
      if (reportAsBounded) throw EIdConnectException(GlobalStack->ErrorText(schedule.FirstError()));
      GlobalStack->RaiseErrorCode(schedule.FirstError());
    }

    // Wait for any pending connect, at most until the next address is due
    // (or one step, so that the hook runs as in the bounded connect).
    long long wait = schedule.WaitBeforeNext(now, kWaitStepMs);
    if (bound != kUnbounded) wait = std::min<long long>(wait, std::max<long long>(0, start + bound - now));
    won = AwaitAttempts(pending, schedule, static_cast<int>(wait));
  }

  TIdSocketHandle& winner = *pending.front();
  GlobalStack->SockSetBlocking(winner.Handle(), true);
  socket_handle_->AdoptConnected(winner);
  pending.clear();
  if (!use_nagle_) {
    std::int32_t on = 1;
    socket_handle_->SetOption(platform::IPPROTO_TCP, platform::TCP_NODELAY, &on, sizeof on);
  }
}

void TIdConnectThread::Execute() {
  try {
    // 10009 and 10038 are what a connect abandoned under it reports.
    GlobalStack->CheckResult(handle_->ConnectPeer(Id_PF_INET), {platform::WSAEBADF, platform::WSAENOTSOCK});
  } catch (const Exception& e) {
    error_message_ = e.Message();
  } catch (const std::exception& e) {
    error_message_ = e.what();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  finished_.notify_all();
}

bool TIdConnectThread::WaitDone(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return finished_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return done_.load(); });
}

// The caller waits in steps of 125 ms (or the hook's IdleTimeOut, if
// shorter), running the hook between steps, while the thread connects; the
// thread's end wakes the wait at once. On time-out the pending connect is
// abandoned through the abort event (closing the socket does not interrupt
// a connect on Linux), the thread is joined and the socket closed before
// "Connect timed out." is raised.
void TIdIOHandlerSocket::ConnectWithTimeout(int timeout) {
  platform::HANDLE abort = platform::WSACreateEvent();
  if (abort == 0) GlobalStack->RaiseErrorCode(platform::WSAGetLastError());
  socket_handle_->SetAbortEvent(abort);
  auto thread = std::make_unique<TIdConnectThread>(socket_handle_.get());
  struct Cleanup {
    TIdSocketHandle* handle;
    std::unique_ptr<TIdConnectThread>& thread;
    platform::HANDLE abort;
    ~Cleanup() {
      platform::WSASetEvent(abort);
      thread->WaitFor();
      handle->SetAbortEvent(0);
      platform::WSACloseEvent(abort);
    }
  } cleanup{socket_handle_.get(), thread, abort};
  thread->Start();

  const int step = WaitStep();
  const std::uint64_t start = platform::GetTickCount64();
  for (;;) {
    long long wait = step;
    if (timeout != kTimeoutNone) {
      const long long left = timeout - static_cast<long long>(platform::GetTickCount64() - start);
      if (left <= 0) break;
      wait = std::min<long long>(wait, left);
    }
    if (thread->WaitDone(static_cast<int>(wait))) break;
    TIdAntiFreezeBase::HookIdle(true, false);
  }
  if (!thread->Done()) {
    thread->Terminate();
    platform::WSASetEvent(abort);
    thread->WaitFor();
    Close();
    throw EIdConnectTimeout();
  }
  if (!thread->ErrorMessage().empty()) throw EIdConnectException(thread->ErrorMessage());
}
