/*
 * Puts a TLS session between the connection and the socket, passing calls to the plain socket
 * handler while no channel exists. StartTLS builds the channel on the connected socket and keeps
 * it only after a completed handshake, so a set channel_ is the one sign that TLS is active.
 * Handshake, reads, writes and readability checks share one loop, Drive, which repeats a TLS step
 * until it stops asking for the socket or time runs out. Recv and Send then let Outcome turn the
 * result into socket-style return values or an exception.
 */
#include "net/tls_io_handler.h"

#include <algorithm>

#include "framework/sysutils.h"
#include "net/stack.h"
#include "platform/system.h"

using platform::TlsFailure;
using platform::TlsStep;

std::string EIdTLSError::Describe(TlsFailure reason, const std::string& host, const std::string& detail) {
  return platform::TlsFailureMessage(reason, host, detail);
}

TIdIOHandlerTLS::~TIdIOHandlerTLS() { Close(); }

void TIdIOHandlerTLS::Fail(TlsFailure reason, const std::string& detail) {
  const std::string host = tls_host_name_.empty() ? connect_host_ : tls_host_name_;
  throw EIdTLSError(reason, EIdTLSError::Describe(reason, host, detail));
}

void TIdIOHandlerTLS::Close() {
  if (channel_) {
    // Must come before the base Close, since the close notice still needs the open socket.
    channel_->Shutdown();
    channel_.reset();
  }
  TIdIOHandlerSocket::Close();
}

void TIdIOHandlerTLS::ConnectToHost(const std::string& host, int port, const std::string& boundIP, int boundPort,
                                    int boundPortMin, int boundPortMax, int timeout) {
  channel_.reset();  // a new socket starts in the clear
  connect_host_ = host;
  TIdIOHandlerSocket::ConnectToHost(host, port, boundIP, boundPort, boundPortMin, boundPortMax, timeout);
  if (implicit_tls_) StartTLS();
}

void TIdIOHandlerTLS::StartTLS() {
  if (channel_) return;
  if (!Connected()) throw EIdClosedSocket();
  platform::TlsOptions options{tls_host_name_.empty() ? connect_host_ : tls_host_name_, ca_file_};
  // Held locally until the handshake succeeds; on failure it outlives the socket's closing, so its
  // reason can still be read below.
  auto channel = std::make_unique<platform::TlsChannel>(SocketHandle()->Handle(), options);
  std::optional<TlsStep> step = Drive([&] { return channel->Handshake(); }, tls_timeout_);
  if (step == TlsStep::Done) {
    channel_ = std::move(channel);
    return;
  }
  // No close notice: the session never started, and nothing more may go out.
  TIdIOHandlerSocket::Close();
  if (!step) Fail(TlsFailure::TimedOut, "");
  Fail(channel->Failure(), channel->FailureText());
}

// The time-out covers the whole loop, not each wait: with 1000 ms, a step that asks again after
// 300 ms waits at most 700 more. With 0 the step still runs once before the clock is looked at. A
// negative value puts no limit on the waits.
std::optional<TlsStep> TIdIOHandlerTLS::Drive(const std::function<TlsStep()>& step, int timeout) {
  const std::uint64_t start = platform::GetTickCount64();
  for (;;) {
    TlsStep s = step();
    if (s != TlsStep::WantRead && s != TlsStep::WantWrite) return s;
    int left = kTimeoutNone;
    if (timeout >= 0) {
      std::uint64_t elapsed = platform::GetTickCount64() - start;
      if (elapsed > static_cast<std::uint64_t>(timeout)) return std::nullopt;
      left = timeout - static_cast<int>(elapsed);
    }
    // The wait follows what the step asked for, not the caller's direction, because a TLS read may
    // need to write and a write may need to read.
    if (s == TlsStep::WantRead) {
      if (!SocketHandle()->WaitReadable(left)) return std::nullopt;
    } else {
      TIdSocketVector list{SocketHandle()->Handle()};
      int ready = GlobalStack->SockSelect(nullptr, &list, nullptr, left);
      GlobalStack->CheckResult(ready);
      if (ready == 0) return std::nullopt;
    }
  }
}

int TIdIOHandlerTLS::Outcome(std::optional<TlsStep> step, int count) {
  if (!step) {
    platform::WSASetLastError(platform::WSAETIMEDOUT);
    return -1;
  }
  switch (*step) {
    case TlsStep::Done: return count;
    case TlsStep::Closed: return 0;
    default: break;
  }
  // A failed socket call under TLS is reported as in the clear (the code
  // is recorded); anything the TLS layer itself refused raises.
  if (channel_->SocketError() != 0) {
    platform::WSASetLastError(channel_->SocketError());
    return -1;
  }
  Fail(channel_->Failure(), channel_->FailureText());
}

bool TIdIOHandlerTLS::WaitReadable(int timeout) {
  if (!channel_) return TIdIOHandlerSocket::WaitReadable(timeout);
  if (!Connected()) throw EIdConnClosedGracefully();
  // Any final step counts as readable, including a close or a failure, so the caller goes on to
  // Recv, which reports it.
  return Drive([&] { return channel_->PeekReadable(); }, timeout).has_value();
}

bool TIdIOHandlerTLS::RecvWithin(void* buffer, int length, int timeout, int& received) {
  if (!channel_) return TIdIOHandlerSocket::RecvWithin(buffer, length, timeout, received);
  return TIdIOHandler::RecvWithin(buffer, length, timeout, received);
}

int TIdIOHandlerTLS::Recv(void* buffer, int length) {
  if (!channel_) return TIdIOHandlerSocket::Recv(buffer, length);
  if (!Connected()) throw EIdClosedSocket();
  int count = 0;
  // Kept apart from the Outcome call: count is passed by value and must be filled in first.
  auto step = Drive([&] { return channel_->Read(buffer, length, count); }, tls_timeout_);
  return Outcome(step, count);
}

int TIdIOHandlerTLS::Send(const void* buffer, int length) {
  if (!channel_) return TIdIOHandlerSocket::Send(buffer, length);
  if (!Connected()) throw EIdClosedSocket();
  int count = 0;
  auto step = Drive([&] { return channel_->Write(buffer, length, count); }, tls_timeout_);
  return Outcome(step, count);
}
