#include "http/powersock.h"

#include <algorithm>
#include <cstring>

#include "framework/application.h"
#include "framework/streams.h"
#include "framework/sysutils.h"
#include "platform/socket_to_file.h"
#include "platform/system.h"

using platform::TlsStep;

namespace {

// No byte accepted by the socket for this long ends SendBuffer when TimeOut is 0.
constexpr int kSendStallLimitMs = 30000;
// While bytes keep coming a capture runs the message queue this often (and
// whenever it has to wait), not after every chunk: a click is still seen
// well within 50 ms, and a fast transfer is not slowed by the queue.
constexpr std::uint64_t kCapturePumpMs = 20;
// A body buffer this large is advised for huge pages.
constexpr std::size_t kHugeBodyBytes = std::size_t{4} << 20;

}  // namespace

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

void TPowersock::CaptureString(std::string& text, int maximum) { CaptureText(text, maximum, -1, std::string()); }

void TPowersock::CaptureStringLimited(std::string& text, long long limit, const std::string& tooLong) {
  CaptureText(text, -1, limit, tooLong);
}

void TPowersock::CaptureText(std::string& text, long long maximum, long long limit, const std::string& tooLong) {
  ReportStatus(8, "Capture String");
  received_count_ = 0;
  TimerOn();
  text.clear();
  // The bytes received: the text may stand longer only while a receive
  // fills the room made for it.
  std::size_t kept = 0;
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
    CaptureTarget target;
    target.wantMore = [&] { return maximum == -1 || static_cast<long long>(kept) < maximum; };
    // A receive goes straight into the text while its capacity and the
    // limit leave room for a whole chunk; the room is zeroed first (a
    // string cannot be written past its size), which in the cache costs far
    // less than copying each chunk out of io_. Otherwise it goes to io_,
    // and the text grows, or the limit is found overshot, from there.
    target.room = [&](int& length) -> char* {
      constexpr auto kChunk = static_cast<std::size_t>(kBufferSize);
      if (text.capacity() - kept < kChunk) return nullptr;
      if (limit >= 0 && static_cast<std::size_t>(limit) - kept < kChunk) return nullptr;
      length = kBufferSize;
      text.resize(kept + kChunk);
      return text.data() + kept;
    };
    target.filled = [&](int count) {
      kept += static_cast<std::size_t>(count);
      text.resize(kept);
    };
    target.store = [&](const char* data, int k) {
      if (limit >= 0 && static_cast<long long>(kept) + k > limit) {
        text.append(data, static_cast<std::size_t>(limit - static_cast<long long>(kept)));
        kept = text.size();
        throw ESockError(tooLong);
      }
      text.append(data, static_cast<std::size_t>(k));
      kept = text.size();
      advise();
    };
    Capture(target);
  } catch (...) {
    text.resize(kept);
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
    // In the clear the bytes go from the socket to the file without passing
    // through the process where the system can do that (nothing was read
    // ahead of the body: ReadLn takes exactly its line).
    platform::SocketToFile relay;
    bool relayed = !tls_ready_;
    // Otherwise io_ is filled before it is written: writes of whole 64 KiB
    // blocks at block-aligned offsets cost the file system far less than
    // one write of whatever each receive brought.
    int filledBytes = 0;
    auto flush = [&] {
      const int count = filledBytes;
      filledBytes = 0;  // a failed write is not tried again
      file.WriteBuffer(io_.get(), count);
    };
    CaptureTarget target;
    target.wantMore = [] { return true; };
    target.room = [&](int& length) {
      length = kBufferSize - filledBytes;
      return io_.get() + filledBytes;
    };
    target.filled = [&](int count) {
      filledBytes += count;
      if (filledBytes == kBufferSize) flush();
    };
    target.receive = [&](int& count) {
      if (!relayed) return false;
      count = relay.Move(socket_, file.Handle(), platform::SocketToFile::kMaxMove);
      if (count == platform::SocketToFile::kFileFailed) throw EWriteError("Stream write error");
      // Once it cannot, the blocks above take over (nothing is buffered yet).
      relayed = count != platform::SocketToFile::kCannot;
      return relayed;
    };
    try {
      Capture(target);
    } catch (...) {
      flush();  // what came before the failure is kept, as it is without one
      throw;
    }
    flush();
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
    CaptureTarget target;
    target.wantMore = wantMore;
    target.store = store;
    Capture(target);
  } catch (...) {
    TimerOff();
    throw;
  }
  TimerOff();
}

void TPowersock::Capture(const CaptureTarget& target) {
  capturing_ = true;
  last_bytes_tick_ = platform::GetTickCount64();
  std::uint64_t pumped = last_bytes_tick_;
  // One receive the way the target takes it: by its own means, into its
  // room, or into io_ and on to it.
  auto receive = [&] {
    int k = 0;
    if (target.receive && target.receive(k)) return k;
    int length = kBufferSize;
    char* room = target.room ? target.room(length) : nullptr;
    if (room == nullptr) {
      k = Receive(io_.get(), kBufferSize, false);
      if (k > 0) target.store(io_.get(), k);
      return k;
    }
    try {
      k = Receive(room, length, false);
    } catch (...) {
      target.filled(0);
      throw;
    }
    target.filled(std::max(k, 0));
    return k;
  };
  try {
    while (!canceled_ && target.wantMore()) {
      const int k = receive();
      if (k == 0) break;
      if (k > 0) {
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
