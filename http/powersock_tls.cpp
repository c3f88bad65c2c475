#include "http/powersock.h"

#include <cstring>

#include "framework/application.h"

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
    case TlsStep::Done: return count;
    case TlsStep::WantRead:
    case TlsStep::WantWrite: platform::WSASetLastError(platform::WSAEWOULDBLOCK); return -1;
    case TlsStep::Closed: platform::WSASetLastError(platform::WSAESHUTDOWN); return -1;
    case TlsStep::Failed: break;
  }
  return TlsStepFailed();
}
