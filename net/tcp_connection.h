// The blocking, buffered byte and line channel that protocol clients are
// written against.
//
// TIdTCPConnection reads from its IOHandler into InputBuffer and serves
// lines, byte counts or everything up to the peer's close out of it; it
// writes strings, lines, lists, integers, streams and files; it notices a
// peer that closed (dropping the socket, reporting "Disconnected." and firing
// OnDisconnected once) and raises EIdConnClosedGracefully when a caller still
// needs data; it reports progress through the work events and lets an
// optional Intercept see every block. Numeric replies (ReadReply,
// SendCommand, LastReply) are built on it.
//
// Writes are bounded too: a peer that takes none of our bytes for the read
// bound (ReadTimeout, or SilentPeerTimeout when that is 0) ends the write
// with EIdWriteTimeout "Write Timeout" and the connection is dropped.
//
// Time-outs are in ms: -1 the default (ReadTimeout, or no limit when that is
// 0 or less), -2 no limit, 0 one poll that does not wait, positive a bound.
// Any other negative value counts as -1. A wait "without limit" is still
// bounded by SilentPeerTimeout (see there).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/streams.h"
#include "framework/string_list.h"
#include "net/buffers.h"
#include "net/component.h"
#include "net/intercept.h"
#include "net/io_handler.h"
#include "net/rfc_reply.h"

enum TIdMaxLineAction { maException = 0, maSplit = 1 };

class TIdTCPConnection;

// A connection seen as a stream, for stream-based encoders: reading is
// ReadBytes, writing is WriteBytes; seeking answers -1.
class TIdTCPStream : public TStream {
 public:
  explicit TIdTCPStream(TIdTCPConnection* connection) : connection_(connection) {}
  TIdTCPConnection* Connection() const { return connection_; }
  long long Read(void* buffer, long long count) override;
  long long Write(const void* buffer, long long count) override;
  long long Seek(long long, TSeekOrigin) override { return -1; }

 private:
  TIdTCPConnection* connection_;
};

class TIdTCPConnection : public TIdComponent {
 public:
  // ReadLine's default terminator, one object for every call.
  static inline const std::string LineFeed{"\n"};

  explicit TIdTCPConnection(TComponent* owner = nullptr);
  ~TIdTCPConnection() override;

  // --- properties
  bool ASCIIFilter() const { return ascii_filter_; }
  void SetASCIIFilter(bool v) { ascii_filter_ = v; }
  bool ClosedGracefully() const { return closed_gracefully_; }
  bool OwnsIOHandler() const { return owns_io_handler_; }
  void SetOwnsIOHandler(bool v) { owns_io_handler_ = v; }
  TIdManagedBuffer* InputBuffer() const { return input_buffer_.get(); }
  TIdConnectionIntercept* Intercept() const { return intercept_; }
  void SetIntercept(TIdConnectionIntercept* intercept);
  TIdIOHandler* IOHandler() const { return io_handler_; }
  // Frees an owned handler first; the new one is referenced, not owned.
  void SetIOHandler(TIdIOHandler* handler);
  TIdRFCReply* LastReply() const { return last_reply_.get(); }
  TIdMaxLineAction MaxLineAction() const { return max_line_action_; }
  void SetMaxLineAction(TIdMaxLineAction v) { max_line_action_ = v; }
  int MaxLineLength() const { return max_line_length_; }
  void SetMaxLineLength(int v) { max_line_length_ = v; }
  bool LineWasSplit() const { return line_was_split_; }
  bool LineTimedOut() const { return line_timed_out_; }
  int ReadTimeout() const { return read_timeout_; }
  void SetReadTimeout(int v) { read_timeout_ = v; }
  int RecvBufferSize() const { return recv_buffer_size_; }
  void SetRecvBufferSize(int v) { recv_buffer_size_ = v; }
  TIdSimpleBuffer* RecvBuffer() const { return recv_buffer_.get(); }
  int SendBufferSize() const { return send_buffer_size_; }
  void SetSendBufferSize(int v) { send_buffer_size_ = v; }
  // The longest wait for data, in ms, when no limit was asked for (a
  // ReadTimeout of 0 or a time-out of -2): a peer that accepts and then stays
  // silent must not hold the caller for ever. When it runs out the read
  // raises EIdReadTimeout "Read Timeout" (or, for an explicit -2 with
  // raise-on-time-out off, answers as a time-out does). 0 removes the bound.
  // The default, 300000 (five minutes), matches the SMTP client time-out
  // RFC 5321 recommends for most replies.
  int SilentPeerTimeout() const { return silent_peer_timeout_; }
  void SetSilentPeerTimeout(int v) { silent_peer_timeout_ = v; }
  // One bound on a whole piece of work (a mailing of many replies): every
  // wait of this connection from now on ends at most `ms` from now, whatever
  // its own bound, and fails as that wait fails when it runs out ("Read
  // Timeout", "Write Timeout"). 0 or less removes the deadline.
  void SetDeadline(int ms);
  // What is left of the deadline in ms (at least 1 while it is set, also
  // when it has passed, so that it never reads as "no bound"); -1 without one.
  int DeadlineLeft() const;

  TNotifyEvent OnDisconnected;

  void StartWork(TWorkMode mode, std::int64_t total) override;
  void FinishWork(TWorkMode mode) override;

  // --- virtual operations
  virtual void NotifyDisconnected();
  virtual void ResetConnectionState();
  virtual std::string ReadAll();
  virtual void CheckDisconnect(bool raiseIfDisconnected = true, bool ignoreBuffer = false);
  virtual void PollForDisconnect(bool raiseIfDisconnected = true);
  virtual int CheckReplyCode(int code, const std::vector<int>& allowed);
  virtual bool Connected();
  virtual void Disconnect();
  virtual void DropConnection();
  virtual int ReadReply(const std::vector<int>& allowed);
  [[noreturn]] virtual void RaiseReplyError();
  // Raises an exception made by `make` from LastReply's text.
  [[noreturn]] virtual void RaiseReplyErrorAs(const std::function<void(const std::string&)>& raise);
  virtual int FillInputBuffer(bool raiseIfDisconnected = true, int timeout = -1, bool raiseOnTimeout = true);
  // A negative maxLength means MaxLineLength (itself 0 or less: no limit);
  // 0 means no limit. A line feed ends a line of the default terminator and
  // a CR before it is dropped too; any other terminator is taken as it is.
  // The common case is inline, without a call: a whole line of the default
  // terminator already buffered and within the limit. The rest, and every
  // wait, is ReadLineWaiting's.
  virtual std::string ReadLine(const std::string& terminator = LineFeed, int timeout = -1, int maxLength = -1) {
    if (terminator.size() == 1 && terminator[0] == '\n') [[likely]] {
      TIdManagedBuffer& in = *input_buffer_;
      const std::size_t size = static_cast<std::size_t>(in.Size());
      const char* data = in.Data();
      const char* lf = size > 0 ? static_cast<const char*>(std::memchr(data, '\n', size)) : nullptr;
      if (lf != nullptr) [[likely]] {
        const long long lineLength = lf - data;
        const int limit = maxLength < 0 ? max_line_length_ : maxLength;  // 0 or less: none
        if (limit <= 0 || lineLength <= limit) [[likely]] {
          line_was_split_ = false;
          line_timed_out_ = false;
          return in.ExtractLine(lineLength > 0 && lf[-1] == '\r' ? lineLength - 1 : lineLength, lineLength + 1);
        }
      }
    }
    return ReadLineWaiting(terminator, timeout, maxLength);
  }
  virtual int SendCommand(const std::string& line, const std::vector<int>& allowed);
  virtual void WriteText(const std::string& text);
  virtual void WriteLine(const std::string& text = std::string());
  virtual void WriteStream(TStream* stream, bool fromStart = true, bool writeByteCount = false, long long size = 0);
  virtual long long WriteFile(const std::string& fileName, bool allowFastTransfer = false);

  // --- reading
  std::string ReadAvailable();
  void ReadBytes(void* destination, long long count);
  std::string ReadString(long long count);
  std::string ReadNonBlankLine(int maxAttempts);
  // Reads lines until `delimiter` (exactly), un-stuffing a leading ".." when
  // asked; stores them in a TStringList or a TStream destination (null
  // discards, anything else raises EIdObjectTypeNotSupported). Returns the
  // number of lines stored.
  int Capture(TObject* destination, const std::string& delimiter = ".", bool unstuffDots = true);
  // Reads one numeric reply into LastReply. A reply is bounded: at most
  // kMaxReplyLines lines and kMaxReplyBytes bytes, blank lines included
  // (EIdReplyTooLong "Reply too long: ...", which closes the connection: the
  // rest would be read as the next reply), and all of it must arrive within
  // the read bound (ReadTimeout, or SilentPeerTimeout when that is 0), so a
  // server that trickles bytes or blank lines cannot stretch it ("Read
  // Timeout"). A multi-line reply ends at its first final line ("250 ok");
  // a line whose code differs from the first line's raises
  // EIdReplyCodeChanged and closes the connection.
  void ReadReplyLines();
  static constexpr int kMaxReplyLines = 1000;
  static constexpr long long kMaxReplyBytes = 1 << 20;

  // --- writing
  void WriteBytes(const void* buffer, long long count, bool writeNow = false);
  void WriteInteger(std::int32_t value, bool convert = true);
  void WriteLines(const TStringList* lines, bool writeLinesCount = false);
  // Accepts any reply (code -1) or the one code given.
  int SendCommand(const std::string& line, int code = -1);

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  // The wait for data a time-out stands for: -2 (no limit) is still bounded
  // by SilentPeerTimeout, and no wait runs past the deadline of the reply
  // being read or the one of SetDeadline (empty when that has passed).
  std::optional<int> WaitLimit(int timeout) const;
  // The bound of a whole wait without a time-out of its own: ReadTimeout, or
  // SilentPeerTimeout when that is 0, cut to what is left of the deadline;
  // 0 when there is none.
  int ReadBound() const;

 private:
  // ReadLine's general way: searches the buffer, then the bytes as they
  // arrive, for any terminator.
  std::string ReadLineWaiting(const std::string& terminator, int timeout, int maxLength);

  bool ascii_filter_ = false;
  bool closed_gracefully_ = false;
  bool owns_io_handler_ = false;
  std::unique_ptr<TIdManagedBuffer> input_buffer_;
  TIdConnectionIntercept* intercept_ = nullptr;
  TIdIOHandler* io_handler_ = nullptr;
  std::unique_ptr<TIdRFCReply> last_reply_;
  TIdMaxLineAction max_line_action_ = maException;
  int max_line_length_ = 16384;
  bool line_was_split_ = false;
  bool line_timed_out_ = false;
  int read_timeout_ = 0;
  int recv_buffer_size_ = 32768;
  std::unique_ptr<TIdSimpleBuffer> recv_buffer_;
  int send_buffer_size_ = 32768;
  int silent_peer_timeout_ = 300000;
  std::uint64_t reply_deadline_ = 0;  // tick count; 0 while no reply is being read
  std::uint64_t deadline_ = 0;        // tick count of SetDeadline; 0: none
};

// Stream helpers.
void WriteTextTo(TStream* stream, const std::string& text);
void WriteLineTo(TStream* stream, const std::string& text);
// One line from a stream (a TIdTCPStream reads a line of its connection):
// ends at LF, CR or CR LF within a block of at most 2048 bytes; a negative
// maximum means no limit. At the end: empty text, or EIdEndOfStream with
// raiseAtEnd.
std::string ReadLineFrom(TStream* stream, int maxLength = -1, bool raiseAtEnd = true);
