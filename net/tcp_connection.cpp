#include "net/tcp_connection.h"

#include <optional>

#include <algorithm>
#include <climits>
#include <cstring>

#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "net/stack.h"
#include "platform/file.h"
#include "platform/system.h"

// ---- TIdTCPStream ------------------------------------------------------

long long TIdTCPStream::Read(void* buffer, long long count) {
  // Blocks until the whole count has arrived or an exception ends the wait, so there are no short
  // reads to signal an end of stream.
  connection_->ReadBytes(buffer, count);
  return count;
}

long long TIdTCPStream::Write(const void* buffer, long long count) {
  connection_->WriteBytes(buffer, count, false);
  return count;
}

// ---- TIdTCPConnection --------------------------------------------------

TIdTCPConnection::TIdTCPConnection(TComponent* owner)
    : TIdComponent(owner), input_buffer_(std::make_unique<TIdManagedBuffer>()),
      last_reply_(std::make_unique<TIdRFCReply>(nullptr)), recv_buffer_(std::make_unique<TIdSimpleBuffer>()) {}

// The input buffer reports what is taken from it only while a read is being
// counted: outside a bracket there is nothing to count, and every line read
// would pay for the call.
void TIdTCPConnection::StartWork(TWorkMode mode, std::int64_t total) {
  TIdComponent::StartWork(mode, total);
  if (mode == wmRead && !input_buffer_->BytesRemovedHandler)
    input_buffer_->BytesRemovedHandler = [this](TIdSimpleBuffer*, long long count) {
      if (InWork(wmRead)) ReportWork(wmRead, count);
    };
}

void TIdTCPConnection::FinishWork(TWorkMode mode) {
  TIdComponent::FinishWork(mode);
  if (mode == wmRead && !InWork(wmRead)) input_buffer_->BytesRemovedHandler = nullptr;
}

TIdTCPConnection::~TIdTCPConnection() {
  // Closing needs both the intercept and the handler, so it comes before they are let go.
  DropConnection();
  if (intercept_ != nullptr) intercept_->RemoveFreeNotification(this);
  if (io_handler_ != nullptr) {
    // Unregistering before Free keeps the dying handler from calling Notification on this
    // half-destroyed object.
    io_handler_->RemoveFreeNotification(this);
    if (owns_io_handler_) io_handler_->Free();
    io_handler_ = nullptr;
  }
}

void TIdTCPConnection::Notification(TComponent* component, TOperation operation) {
  TIdComponent::Notification(component, operation);
  if (operation != opRemove) return;
  // A component being freed elsewhere is forgotten here. The ownership flag goes with the handler,
  // so it can't be applied to a later one.
  if (component == io_handler_) {
    io_handler_ = nullptr;
    owns_io_handler_ = false;
  }
  if (component == intercept_) intercept_ = nullptr;
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* handler) {
  if (handler == io_handler_) return;
  // An owned handler is freed when replaced. The new one starts as not owned, so a caller that
  // hands over ownership must call SetOwnsIOHandler after this, as TIdTCPClient::Connect does.
  if (io_handler_ != nullptr) {
    io_handler_->RemoveFreeNotification(this);
    if (owns_io_handler_) io_handler_->Free();
  }
  owns_io_handler_ = false;
  io_handler_ = handler;
  if (handler != nullptr) handler->FreeNotification(this);
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* intercept) {
  if (intercept == intercept_) return;
  // The intercept is never owned; the free notification is what clears the pointer if it is
  // destroyed first.
  if (intercept_ != nullptr) intercept_->RemoveFreeNotification(this);
  intercept_ = intercept;
  if (intercept != nullptr) intercept->FreeNotification(this);
}

void TIdTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) OnDisconnected(this);
}

void TIdTCPConnection::ResetConnectionState() {
  input_buffer_->Clear();
  closed_gracefully_ = false;
}

void TIdTCPConnection::CheckDisconnect(bool raiseIfDisconnected, bool ignoreBuffer) {
  if (io_handler_ == nullptr) return;
  bool disconnected;
  if (closed_gracefully_) {
    // The flag says the peer is done while the handler is still open. Closing it here makes this
    // branch run once per connection, so the disconnect events are not repeated by later checks.
    if (io_handler_->Connected()) {
      DropConnection();
      ReportStatus(stDisconnected);
      NotifyDisconnected();
    }
    disconnected = true;
  } else {
    disconnected = !io_handler_->Connected();
  }
  // Bytes already received remain readable after the peer has closed, so the exception waits until
  // the buffer is empty. Callers for whom the buffered bytes are not enough pass ignoreBuffer.
  if (disconnected && raiseIfDisconnected && (input_buffer_->Size() == 0 || ignoreBuffer))
    throw EIdConnClosedGracefully();
}

void TIdTCPConnection::PollForDisconnect(bool raiseIfDisconnected) { FillInputBuffer(raiseIfDisconnected, 1, false); }

bool TIdTCPConnection::Connected() {
  // Acts on a close noticed earlier before answering, so this query can itself close the handler
  // and fire the disconnect events. The handler is tested again because such an event may have
  // removed it.
  CheckDisconnect(false, false);
  return io_handler_ != nullptr && io_handler_->Connected();
}

void TIdTCPConnection::DropConnection() {
  if (io_handler_ == nullptr) return;
  // Closes without any event; reporting is left to the caller. The handler object stays installed,
  // so only Disconnect or a new handler releases an owned one.
  closed_gracefully_ = true;
  if (intercept_ != nullptr) intercept_->CloseHook();
  io_handler_->Close();
}

void TIdTCPConnection::Disconnect() {
  // Taken before anything is closed, because the events at the end belong only to a connection
  // that was open. A second call is therefore silent.
  bool wasConnected = Connected();
  if (wasConnected) {
    ReportStatus(stDisconnecting);
    DropConnection();
  }
  if (owns_io_handler_ && io_handler_ != nullptr) {
    TIdIOHandler* handler = io_handler_;
    // The members are cleared before Free so that nothing called during the destruction finds the
    // dying handler. The next Connect of a client then makes a new one.
    io_handler_ = nullptr;
    owns_io_handler_ = false;
    handler->RemoveFreeNotification(this);
    handler->Free();
  }
  if (wasConnected) {
    NotifyDisconnected();
    ReportStatus(stDisconnected);
  }
}

void TIdTCPConnection::SetDeadline(int ms) {
  // Stored as an absolute tick count, so one deadline spans any number of calls. Zero or a
  // negative value removes it.
  deadline_ = ms > 0 ? platform::GetTickCount64() + static_cast<std::uint64_t>(ms) : 0;
}

int TIdTCPConnection::DeadlineLeft() const {
  if (deadline_ == 0) return -1;
  const std::uint64_t now = platform::GetTickCount64();
  // A deadline that has passed yields 1, not 0, because ReadBound's callers take 0 as no bound at
  // all. -1 means no deadline is set.
  return now >= deadline_ ? 1 : static_cast<int>(std::min<std::uint64_t>(deadline_ - now, INT_MAX));
}

int TIdTCPConnection::ReadBound() const {
  // The read time-out takes precedence over the silent-peer one, and the deadline can only shorten
  // the result: 30000 ms with 5000 ms left gives 5000. 0 means unbounded.
  const int bound = read_timeout_ > 0 ? read_timeout_ : std::max(0, silent_peer_timeout_);
  const int left = DeadlineLeft();
  if (left < 0) return bound;
  return bound > 0 ? std::min(bound, left) : left;
}

std::optional<int> TIdTCPConnection::WaitLimit(int timeout) const {
  if (timeout == kTimeoutNone && silent_peer_timeout_ > 0) timeout = silent_peer_timeout_;
  const std::uint64_t now = platform::GetTickCount64();
  for (std::uint64_t deadline : {reply_deadline_, deadline_}) {
    if (deadline == 0) continue;
    if (now >= deadline) return std::nullopt;
    const int left = static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
    if (timeout < 0 || timeout > left) timeout = left;
  }
  return timeout;
}

int TIdTCPConnection::FillInputBuffer(bool raiseIfDisconnected, int timeout, bool raiseOnTimeout) {
  // Only the property's 0 means "no limit"; an explicit 0 polls once.
  if (timeout < 0 && timeout != kTimeoutNone) timeout = read_timeout_ > 0 ? read_timeout_ : kTimeoutNone;
  CheckDisconnect(raiseIfDisconnected, false);
  if (!Connected()) {
    if (raiseIfDisconnected) throw EIdNotConnected();
    return 0;
  }
  int n;
  do {
    if (io_handler_ == nullptr) {
      if (raiseIfDisconnected) throw EIdNotConnected();
      return 0;
    }
    const std::optional<int> limit = WaitLimit(timeout);
    int want = std::max(1, recv_buffer_size_);
    bool arrived = false;
    if (!limit) {
      // the reply's deadline has passed
    } else if (intercept_ == nullptr) {
      // Receive straight into the tail of the input buffer: no extra copy.
      arrived = io_handler_->RecvWithin(input_buffer_->Room(want), want, *limit, n);
      if (arrived) input_buffer_->CommitRoom(std::max(0, n));
    } else {
      recv_buffer_->SetSize(want);
      arrived = io_handler_->RecvWithin(recv_buffer_->Memory(), want, *limit, n);
    }
    if (!arrived) {
      if (raiseOnTimeout) throw EIdReadTimeout();
      return -1;
    }
    closed_gracefully_ = n == 0;
    if (n != 0 && GlobalStack->CheckResult(n, {platform::WSAESHUTDOWN, platform::WSAECONNABORTED})) {
      int code = GlobalStack->RecordedError();
      n = 0;
      DropConnection();
      if (input_buffer_->Size() == 0) GlobalStack->RaiseErrorCode(code);
    }
    if (n > 0) {
      char* block;
      if (intercept_ == nullptr) {
        block = const_cast<char*>(input_buffer_->Data()) + (input_buffer_->Size() - n);
      } else {
        recv_buffer_->SetSize(n);
        recv_buffer_->SetPosition(0);
        intercept_->ReceiveHook(recv_buffer_.get());
        n = static_cast<int>(recv_buffer_->Size());
        block = recv_buffer_->Memory();
      }
      if (ascii_filter_)
        for (int i = 0; i < n; ++i) block[i] = static_cast<char>(block[i] & 0x7f);
      if (intercept_ != nullptr) input_buffer_->Append(block, n);
    }
    CheckDisconnect(raiseIfDisconnected, false);
  } while (n == 0 && Connected());
  return n;
}

std::string TIdTCPConnection::ReadLineWaiting(const std::string& terminator, int timeout, int maxLength) {
  line_was_split_ = false;
  line_timed_out_ = false;
  if (maxLength < 0) maxLength = std::max(0, max_line_length_);
  if (timeout < 0 && timeout != kTimeoutNone) timeout = kTimeoutDefault;
  const std::string& term = terminator.empty() ? LineFeed : terminator;
  const bool lineFeed = term.size() == 1 && term[0] == '\n';
  long long searched = 0;
  long long found = 0;  // 1-based position of the terminator in the unread bytes
  auto tooLong = [&]() -> std::string {
    if (max_line_action_ == maException) throw EIdReadLnMaxLineLengthExceeded();
    line_was_split_ = true;
    return input_buffer_->Extract(maxLength);
  };
  do {
    long long size = input_buffer_->Size();
    if (size > 0 && size > searched) {
      std::size_t p = FindInMemory(term, input_buffer_->Data() + searched, static_cast<std::size_t>(size - searched));
      if (p != 0) found = static_cast<long long>(p) + searched;
      // Resume where a terminator split across two receives could start.
      searched = std::max(0LL, size - static_cast<long long>(term.size() - 1));
    }
    if (maxLength != 0 && found - 1 > maxLength) return tooLong();
    if (found == 0) {
      // Only the searched bytes are surely the line's: the rest may be the
      // start of a terminator of several bytes.
      if (maxLength != 0 && searched > maxLength) return tooLong();
      CheckDisconnect(true, true);
      if (FillInputBuffer(true, timeout, timeout == kTimeoutDefault) == -1) {
        line_timed_out_ = true;
        return std::string();
      }
    }
  } while (found == 0);
  const long long lineLength = found - 1;
  const bool crlf = lineFeed && lineLength > 0 && input_buffer_->Data()[lineLength - 1] == '\r';
  return input_buffer_->ExtractLine(crlf ? lineLength - 1 : lineLength,
                                    lineLength + static_cast<long long>(term.size()));
}

std::string TIdTCPConnection::ReadAvailable() {
  // Waits for new input even when some is already buffered. If the peer closes instead, no
  // exception is raised and the remaining bytes are still returned.
  if (Connected()) FillInputBuffer(false, -1, true);
  return input_buffer_->Extract(input_buffer_->Size());
}

std::string TIdTCPConnection::ReadAll() {
  std::string result;
  // The total is unknown until the peer closes, hence 0. FinishWork is called on both exits to
  // pair with this.
  StartWork(wmRead, 0);
  try {
    while (Connected()) result += ReadAvailable();
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
  return result;
}

void TIdTCPConnection::ReadBytes(void* destination, long long count) {
  if (count <= 0 || destination == nullptr) return;
  while (input_buffer_->Size() < count) {
    FillInputBuffer(true, -1, true);
    // The fill tolerates a close while bytes are buffered; here too few have arrived, so the close
    // must raise or the loop could not end. The partial data stays in the buffer.
    CheckDisconnect(true, true);
  }
  std::memcpy(destination, input_buffer_->Data(), static_cast<std::size_t>(count));
  input_buffer_->Remove(count);
}

std::string TIdTCPConnection::ReadString(long long count) {
  std::string s(static_cast<std::size_t>(std::max(0LL, count)), '\0');
  ReadBytes(s.data(), count);
  return s;
}

std::string TIdTCPConnection::ReadNonBlankLine(int maxAttempts) {
  std::string line;
  for (int i = 0; i < maxAttempts && line.empty(); ++i) line = Trim(ReadLine());
  return line;
}

int TIdTCPConnection::Capture(TObject* destination, const std::string& delimiter, bool unstuffDots) {
  int count = 0;
  StartWork(wmRead, 0);
  try {
    for (;;) {
      std::string line = ReadLine();
      if (line == delimiter) break;
      if (unstuffDots && line.compare(0, 2, "..") == 0) line.erase(0, 1);
      ++count;
      if (destination == nullptr) continue;
      if (auto* list = dynamic_cast<TStringList*>(destination)) {
        list->Add(line);
      } else if (auto* stream = dynamic_cast<TStream*>(destination)) {
        WriteLineTo(stream, line);
      } else {
        throw EIdObjectTypeNotSupported();
      }
    }
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
  return count;
}

void TIdTCPConnection::ReadReplyLines() {
  const int bound = ReadBound();
  reply_deadline_ = bound > 0 ? platform::GetTickCount64() + static_cast<std::uint64_t>(bound) : 0;
  struct ClearDeadline {
    std::uint64_t& deadline;
    ~ClearDeadline() { deadline = 0; }
  } clear{reply_deadline_};
  int linesRead = 0;
  long long bytesRead = 0;
  // The next non-blank line, trimmed; blank lines count against the caps.
  auto nextLine = [&]() {
    for (;;) {
      std::string line = ReadLine();
      bytesRead += static_cast<long long>(line.size()) + 1;
      if (++linesRead > kMaxReplyLines || bytesRead > kMaxReplyBytes) {
        DropConnection();
        throw EIdReplyTooLong(linesRead > kMaxReplyLines
                                  ? Format("Reply too long: more than %d lines.", kMaxReplyLines)
                                  : Format("Reply too long: more than %lld bytes.", kMaxReplyBytes));
      }
      line = Trim(line);
      if (!line.empty()) return line;
    }
  };
  // A final line is three digits and a blank ("250 ok"), or a line too short
  // to continue ("250").
  auto hasCode = [](const std::string& line) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return line.size() >= 3 && digit(line[0]) && digit(line[1]) && digit(line[2]);
  };
  auto isFinal = [&](const std::string& line) { return line.size() < 4 || (hasCode(line) && line[3] == ' '); };
  std::vector<std::string> lines;
  std::string line = nextLine();
  lines.push_back(line);
  if (line.size() > 3 && line[3] == '-') {
    const std::string marker = line.substr(0, 3) + " ";
    do {
      line = nextLine();
      // Every line of a reply carries its code. A line with another one
      // ("250-a", "251 b", "250 c") leaves no sound end: ending at it would
      // read the rest as the answer to the next command, and every answer
      // after it one step late. Nothing more is read from this server.
      if (hasCode(lines.front()) && hasCode(line) && line.compare(0, 3, lines.front(), 0, 3) != 0) {
        DropConnection();
        auto quoted = [](const std::string& text) {
          return "\"" + (text.size() > 80 ? text.substr(0, 80) + "..." : text) + "\"";
        };
        throw EIdReplyCodeChanged("The server changed its reply code inside one reply: " + quoted(lines.back()) +
                                  " was followed by " + quoted(line) + ".");
      }
      lines.push_back(line);
    } while (!SameText(line.substr(0, 4), marker) && !isFinal(line));
  }
  last_reply_->ParseLines(lines);
  // A first line without a code: the code is the final line's.
  if (lines.size() > 1 && hasCode(line) && line.compare(0, 3, lines.front(), 0, 3) != 0)
    last_reply_->SetTextCode(line.substr(0, 3));
}

int TIdTCPConnection::CheckReplyCode(int code, const std::vector<int>& allowed) {
  // Reply codes compare as 16-bit values.
  int reduced = static_cast<std::int16_t>(code);
  // An empty list accepts every code.
  if (allowed.empty()) return reduced;
  for (int a : allowed)
    if (static_cast<std::int16_t>(a) == reduced) return reduced;
  RaiseReplyError();
  throw EIdProtocolReplyError(last_reply_->NumericCode(), last_reply_->TextWithLineEnds());
}

int TIdTCPConnection::ReadReply(const std::vector<int>& allowed) {
  ReadReplyLines();
  return CheckReplyCode(last_reply_->NumericCode(), allowed);
}

void TIdTCPConnection::RaiseReplyError() {
  throw EIdProtocolReplyError(last_reply_->NumericCode(), last_reply_->TextWithLineEnds());
}

void TIdTCPConnection::RaiseReplyErrorAs(const std::function<void(const std::string&)>& raise) {
  raise(last_reply_->TextWithLineEnds());
  // A maker that did not raise.
  throw EIdProtocolReplyError(last_reply_->NumericCode(), last_reply_->TextWithLineEnds());
}

int TIdTCPConnection::SendCommand(const std::string& line, const std::vector<int>& allowed) {
  WriteLine(line);
  return ReadReply(allowed);
}

int TIdTCPConnection::SendCommand(const std::string& line, int code) {
  // -1 stands for any reply code.
  return SendCommand(line, code == -1 ? std::vector<int>{} : std::vector<int>{code});
}

void TIdTCPConnection::WriteBytes(const void* buffer, long long count, bool) {
  if (count <= 0 || buffer == nullptr) return;
  CheckDisconnect(true, true);
  if (!Connected()) throw EIdNotConnected();
  const char* data = static_cast<const char*>(buffer);
  std::unique_ptr<TIdSimpleBuffer> copy;
  // The intercept works on a copy, as the caller's buffer is constant. It may change the length,
  // so both count and data are taken from the copy afterwards.
  if (intercept_ != nullptr) {
    copy = std::make_unique<TIdSimpleBuffer>();
    copy->Append(buffer, count);
    copy->SetPosition(0);
    intercept_->SendHook(copy.get());
    count = copy->Size();
    data = copy->Memory();
  }
  // A peer that stops reading must not hold the writer for ever: each send
  // waits for room at most as long as a read waits for data.
  io_handler_->SetSendTimeout(ReadBound());
  long long position = 0;
  do {
    // The idle hook and the events of the previous pass may have released the handler.
    if (io_handler_ == nullptr) throw EIdNotConnected();
    // Send takes an int, so larger blocks go out in pieces of at most 1 GiB.
    int piece = static_cast<int>(std::min<long long>(count - position, 1 << 30));
    int sent = io_handler_->Send(data + position, piece);
    TIdAntiFreezeBase::HookIdle(false, false);
    closed_gracefully_ = sent == 0;
    CheckDisconnect(true, false);
    // The listed errors end the connection below; CheckResult raises for others at once, without
    // dropping it.
    if (GlobalStack->CheckResult(sent, {platform::WSAESHUTDOWN, platform::WSAECONNABORTED, platform::WSAECONNRESET,
                                        platform::WSAEWOULDBLOCK, platform::WSAETIMEDOUT})) {
      int code = GlobalStack->RecordedError();
      // After a write time-out part of the bytes may be gone: the stream
      // can't be resumed, and a later QUIT must not wait again.
      DropConnection();
      if (code == platform::WSAEWOULDBLOCK || code == platform::WSAETIMEDOUT) throw EIdWriteTimeout();
      GlobalStack->RaiseErrorCode(code);
    }
    // Progress counts the bytes really sent, after the intercept, and a partial send continues
    // from there.
    ReportWork(wmWrite, sent);
    position += sent;
  } while (position < count);
}

void TIdTCPConnection::WriteText(const std::string& text) {
  if (!text.empty()) WriteBytes(text.data(), static_cast<long long>(text.size()));
}

void TIdTCPConnection::WriteLine(const std::string& text) { WriteText(text + "\r\n"); }

void TIdTCPConnection::WriteInteger(std::int32_t value, bool convert) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  // Converted, 1 goes out as the bytes 0, 0, 0, 1; unconverted, in the machine's own order.
  if (convert) v = GlobalStack->HostToNetLong(v);
  WriteBytes(&v, 4);
}

void TIdTCPConnection::WriteLines(const TStringList* lines, bool writeLinesCount) {
  if (writeLinesCount) WriteInteger(lines->Count(), true);
  for (int i = 0; i < lines->Count(); ++i) WriteLine(lines->Strings(i));
}

void TIdTCPConnection::WriteStream(TStream* stream, bool fromStart, bool writeByteCount, long long size) {
  if (fromStart) stream->SetPosition(0);
  long long position = stream->Position();
  // A size of 0 means up to the end of the stream; from position 100 a size of 50 ends at 150.
  long long end = size != 0 ? position + size : stream->Size();
  // Sent before StartWork, so these four bytes are not part of the announced total.
  if (writeByteCount) WriteInteger(static_cast<std::int32_t>(end - position), true);
  StartWork(wmWrite, end - position);
  try {
    std::vector<char> scratch(static_cast<std::size_t>(std::max(1, send_buffer_size_)));
    for (;;) {
      long long take = std::min<long long>(end - position, static_cast<long long>(scratch.size()));
      if (take <= 0) break;
      long long got = stream->Read(scratch.data(), take);
      // The stream ended before the announced size. Stopping quietly would leave a peer that was
      // told the count waiting for the rest.
      if (got <= 0) throw EIdNoDataToRead();
      WriteBytes(scratch.data(), got);
      position += got;
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

long long TIdTCPConnection::WriteFile(const std::string& fileName, bool allowFastTransfer) {
  if (!platform::FileExists(fileName)) throw EIdFileNotFound::ForFile(fileName);
  auto* socketHandler = dynamic_cast<TIdIOHandlerSocket*>(io_handler_);
  // The system sends the file directly from disk to socket, so this path is open only when nothing
  // has to see or change the bytes. Otherwise the file is read and written in blocks.
  if (FastFileSend != nullptr && intercept_ == nullptr && allowFastTransfer && socketHandler != nullptr &&
      socketHandler->SendsPlainBytes() && socketHandler->SocketHandle() != nullptr)
    return FastFileSend(socketHandler->SocketHandle()->Handle(), fileName);
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  WriteStream(&file, true, false, 0);
  return file.Size();
}

// ---- stream helpers ----------------------------------------------------

void WriteTextTo(TStream* stream, const std::string& text) {
  if (!text.empty()) stream->WriteBuffer(text.data(), static_cast<long long>(text.size()));
}

void WriteLineTo(TStream* stream, const std::string& text) { WriteTextTo(stream, text + "\r\n"); }

std::string ReadLineFrom(TStream* stream, int maxLength, bool raiseAtEnd) {
  if (auto* tcp = dynamic_cast<TIdTCPStream*>(stream))
    return tcp->Connection()->ReadLine(TIdTCPConnection::LineFeed, -1, maxLength);
  long long limit = maxLength < 0 ? -1 : maxLength;
  std::string line;
  bool readAny = false;
  char block[2048];
  for (;;) {
    long long start = stream->Position();
    long long got = stream->Read(block, sizeof block);
    if (got <= 0) break;
    readAny = true;
    long long i = 0;
    while (i < got && block[i] != '\n' && block[i] != '\r') ++i;
    long long take = i;
    if (limit >= 0 && static_cast<long long>(line.size()) + take > limit) {
      take = limit - static_cast<long long>(line.size());
      line.append(block, static_cast<std::size_t>(take));
      stream->SetPosition(start + take);
      return line;
    }
    line.append(block, static_cast<std::size_t>(take));
    if (i < got) {
      long long consumed = i + 1;
      if (block[i] == '\r' && i + 1 < got && block[i + 1] == '\n') ++consumed;
      stream->SetPosition(start + consumed);
      return line;
    }
  }
  if (!readAny && raiseAtEnd) throw EIdEndOfStream(stream->ClassName(), stream->Position());
  return line;
}
