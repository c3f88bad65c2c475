// TPowersock: an event-driven TCP client component. It owns one socket in
// asynchronous mode, a hidden window (message 1125: socket notices, 1126:
// host look-up answers) and a message timer for the inactivity time-out.
// Its operations look blocking to the caller, but every wait runs the
// application's message queue, so the window stays responsive and event
// handlers (which may call Cancel or Abort) run inside the operations.
//
// The waits block in the message queue (socket readiness, timers, posted
// messages) instead of polling; flags set by the notices and the timer end them.
//
// Calling order: create -> set Host, Port, Proxy, ProxyPort, TimeOut ->
// Connect -> Write / Writeln / SendBuffer / SendFile / ReadLn / Transaction /
// CaptureString / CaptureFile -> Disconnect -> Connect again. Every failure is
// an exception (ESockError, or EAbortError for a cancelled or timed-out
// transfer).
//
// Bounds chosen here:
//  - ReadLn fails with ESockError "Line longer than 65536 bytes" when no line
//    feed comes within the 65,536-byte buffer; the bytes taken are dropped.
//  - SendBuffer's retries on "would block" wait for send room without running
//    the message queue; when no byte goes out for TimeOut ms (30 s when
//    TimeOut is 0) it fails with EAbortError "Socket send aborted", as a
//    timed-out send does.
//  - Write of a text longer than 65,535 bytes (up to its first NUL) fails
//    with ESockError "Text too long to send (%d bytes, at most 65535)" and
//    sends nothing.
//  - Transaction fails with ESockError "Reply code out of range: <digits>"
//    when the reply's number does not fit in 16 bits (signed).
//  - Accept fails with EAbortError "Socket accept aborted" when a
//    cancellation is found right after the connection was accepted (the
//    accepted socket is closed). Nothing runs between the two today, so
//    this is a guard for later changes rather than a path that occurs.
//
// IPv6 beside IPv4. Host (or Proxy) may be a name, a dotted IPv4 address
// or an IPv6 address, with or without the brackets of a URL ("[::1]").
// The look-up (on a worker thread, answered with message 1126)
// yields every address of both families in the system's order. Connect
// then tries every one Happy Eyeballs style (platform/connection_attempts.h):
// the first address; the next, of the other family where there is one,
// 250 ms later or at once when an attempt fails; and so on, each attempt on
// a socket of its family.
// The first connection to complete is the connection and the others are
// closed; only its connect notice raises OnConnect. All of it lies within
// TimeOut, and a connect that fails ends with the texts of a single one
// ("Connection Failed", "Connection Timed out", ...). The first IPv4
// attempt uses the component's own socket, so that a name with one IPv4
// address connects the socket the component was created with.
// RemoteAddress() is the IPv4 peer (all zero for an IPv6 one);
// RemoteSocketAddress() is the peer of either family.
//
// Connect refuses ("Already connected") while the component is connected
// or another Connect on it is under way (a handler run by its wait), and it
// refuses before discarding a pending cancel, which belongs to the transfer
// running on the connection.
//
// Notices: the accept notice sets the gate that Accept waits for; a connect
// notice ends Connect's wait even when the peer's close notice, handled in
// the same pass, has closed the connection again; a close notice for a
// socket that is not connected (a stale one, its number reused) is ignored.
//  - A host look-up that cannot even be started fails at once ("Host Lookup
//    Failed", which Connect turns into the OnInvalidHost retry or "Null
//    Remote Address"); LastSocketError tells why.
//
// TLS. StartTLS runs a TLS handshake on the open connection; from then on
// every read and write of the operations above goes through TLS until the
// socket is closed. The handshake is driven like every other wait: a step
// that waits for bytes waits for the socket's next notice in the message
// queue (one that waits for send room, which has no notice, waits for it
// 50 ms at a time and runs the queue between), so the window stays
// responsive, Cancel/Abort and the time-out end it, and nothing polls. Decrypted bytes read ahead (by ReadLn's look at
// the waiting line, or by DataAvailable when the peer's close notice
// comes) are kept and handed out before the socket is read again, so no
// read waits for a notice while its data already sits inside TLS. The
// server's certificate is checked against the system's trust store plus
// CAFile, for the host name given (also sent as SNI). A failed handshake
// closes the socket, so nothing goes out in the clear after it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "framework/exception.h"
#include "framework/string_list.h"
#include "http/thread_timer.h"
#include "platform/connection_attempts.h"
#include "platform/tls.h"
#include "platform/winsock.h"

TERVOLIN_EXCEPTION(ESockError, Exception);
TERVOLIN_EXCEPTION(EAbortError, ESockError);

// A connect or request while this component's connection is in use:
// "Already connected". The running transfer is left alone.
class ESockAlreadyConnected : public ESockError {
 public:
  ESockAlreadyConnected() : ESockError("Already connected") {}
};

// The host look-up was stopped by the time-out or a cancel ("Host Lookup
// Timed Out", "Host Lookup Canceled"): no invalid-host retry follows.
TERVOLIN_EXCEPTION(ESockLookupStopped, ESockError);

// A TLS failure of the connection (certificate, handshake, a broken
// session); Reason() says which, the message says it in words.
class ESockTLSError : public ESockError {
 public:
  ESockTLSError(platform::TlsFailure reason, const std::string& message) : ESockError(message), reason_(reason) {}
  platform::TlsFailure Reason() const { return reason_; }

 private:
  platform::TlsFailure reason_;
};

using THandlerEvent = std::function<void(TObject* sender, bool& handled)>;
using TOnHostResolved = std::function<void(TObject* sender)>;
using TOnStatus = std::function<void(TObject* sender, const std::string& status)>;
using TOnSocketError = std::function<void(TObject* sender, std::int16_t error, const std::string& text)>;

// Holds a flag set for as long as it lives.
class TFlagScope {
 public:
  explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~TFlagScope() { flag_ = false; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& flag_;
};

class TPowersock : public TComponent {
 public:
  // Window messages of the hidden window.
  static constexpr platform::UINT kSocketMessage = 1125;
  static constexpr platform::UINT kLookupMessage = 1126;
  static constexpr int kBufferSize = 65536;

  explicit TPowersock(TComponent* owner);
  ~TPowersock() override;

  // Published properties.
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& host) { host_ = host; }
  int Port() const { return port_; }
  void SetPort(int port) { port_ = port; }
  int TimeOut() const { return timeout_; }
  void SetTimeOut(int ms) { timeout_ = ms; }
  int ReportLevel() const { return report_level_; }
  void SetReportLevel(int level) { report_level_ = level; }
  const std::string& Proxy() const { return proxy_; }
  void SetProxy(const std::string& proxy) { proxy_ = proxy; }
  int ProxyPort() const { return proxy_port_; }
  void SetProxyPort(int port) { proxy_port_ = port; }
  // A PEM file of authorities that StartTLS trusts besides the system's
  // store (a private CA); empty (the default): the system store alone.
  const std::string& CAFile() const { return ca_file_; }
  void SetCAFile(const std::string& file) { ca_file_ = file; }

  // Events. Those raised from socket notices (OnConnect, OnDataArrival,
  // OnAcceptNotice, OnDisconnect after the peer's close) and OnStatus have
  // their exceptions swallowed; the others reach the running operation's caller.
  TNotifyEvent OnConnect;
  TNotifyEvent OnDisconnect;
  THandlerEvent OnInvalidHost;
  TOnHostResolved OnHostResolved;
  TOnStatus OnStatus;
  TNotifyEvent OnConnectionFailed;
  TNotifyEvent OnPacketRecvd;
  TNotifyEvent OnPacketSent;
  TNotifyEvent OnDataArrival;
  TNotifyEvent OnAcceptNotice;
  TOnSocketError OnSocketError;

  // Public state.
  const std::string& StatusText() const { return status_text_; }
  int LastSocketError() const { return last_socket_error_; }
  const std::string& ReplyText() const { return reply_text_; }
  std::int16_t ReplyCode() const { return reply_code_; }
  long long ReceivedCount() const { return received_count_; }
  long long SentCount() const { return sent_count_; }
  long long DeclaredLength() const { return declared_length_; }
  TStringList* StackInfo() const { return stack_info_.get(); }
  // The peer's IPv4 socket address; all zero when the peer is IPv6.
  const platform::sockaddr_in& RemoteAddress() const { return remote_address_; }
  // The peer's socket address, either family.
  const platform::SocketAddress& RemoteSocketAddress() const { return remote_; }
  bool Connected() const { return connected_; }
  bool Canceled() const { return canceled_; }
  bool TimedOut() const { return timed_out_; }
  // TLS runs on the connection (StartTLS succeeded, the socket is open).
  bool Secure() const { return tls_ready_; }
  platform::SOCKET Handle() const { return socket_; }
  // Components alive that have started the socket library.
  static int UserCount();

  virtual platform::SOCKET Accept();
  virtual void Connect();
  virtual void Disconnect();
  virtual std::string Transaction(const std::string& command);
  virtual void Abort();

  void Cancel();
  // Sends the bytes completely; length 0 means up to the first NUL byte.
  void SendBuffer(const char* buffer, std::uint16_t length);
  void Write(const std::string& text);
  void Writeln(const std::string& text);
  // One line including its line feed; empty when the peer closed first.
  std::string ReadLn();
  // Receives until the peer closes or `text` holds at least `maximum` bytes
  // (-1: no maximum; the maximum is tested before each receive).
  void CaptureString(std::string& text, int maximum);
  void CaptureFile(const std::string& fileName);
  // CaptureString(text, -1) that holds at most `limit` bytes: when more come,
  // the text keeps the first `limit` and ESockError `tooLong` is raised.
  void CaptureStringLimited(std::string& text, long long limit, const std::string& tooLong);
  void SendFile(const std::string& fileName);
  std::string ErrorText(int number);
  // Whether a read would find something: bytes (under TLS: decrypted ones)
  // or, under TLS, a failure to report.
  bool DataAvailable();
  // The TLS handshake on the open connection, the certificate checked for
  // `hostName`; bounded by TimeOut like a connect (reports "TLS Handshake").
  // Fails with ESockTLSError naming the reason (TimedOut after TimeOut) or
  // EAbortError "TLS handshake aborted" when cancelled, and then closes the
  // socket. Does nothing when TLS already runs.
  void StartTLS(const std::string& hostName);
  // Whether the TLS session of this connection ended by a plain end of the
  // stream, without the server's close notice (as a cut connection ends):
  // a body that ends only with the session may then be incomplete.
  bool TlsEndedWithoutNotice() const { return tls_ended_without_notice_; }

 protected:
  void ReportStatus(int level, const std::string& text);
  void SetReplyCode(std::int16_t code) { reply_code_ = code; }
  void SetDeclaredLength(long long length) { declared_length_ = length; }
  void SetGate() { gate_ = true; }
  // Receives until the peer closes or `wantMore` (asked before each
  // receive) says no, each piece to `store`, counted in ReceivedCount;
  // bounded and ended like the captures above.
  void CaptureInto(const std::function<bool()>& wantMore, const std::function<void(const char*, int)>& store);
  bool BeingDestroyed() const { return being_destroyed_; }

 private:
  static constexpr long kSocketEvents =
      platform::FD_READ | platform::FD_OOB | platform::FD_ACCEPT | platform::FD_CONNECT | platform::FD_CLOSE;

  static platform::LRESULT WindowProc(platform::HWND, platform::UINT, platform::WPARAM, platform::LPARAM);
  void HandleMessage(platform::UINT msg, platform::WPARAM wParam, platform::LPARAM lParam);
  void InitWinsock();
  platform::SOCKET NewSocket(int protocol, bool linger, int family = platform::AF_INET);
  void ResolveHost();
  // The addresses to connect to (peers_), with one OnInvalidHost retry.
  void ResolvePeers();
  // One connect attempt to `address` (Happy Eyeballs); false when it failed at once.
  bool StartAttempt(const platform::SocketAddress& address, int port);
  // A socket notice for one of the attempts: true when it was one (handled).
  bool NoticeOfAttempt(platform::SOCKET s, platform::LPARAM lParam);
  // Closes every attempt's socket but the connection's.
  void DropAttempts();
  void RequestCloseSocket();
  void CheckSocketError(int ignore);
  void TimerOn();
  void TimerOff();
  void TimerTriggered(TObject* sender);
  // What TimerOn means inside a capture, where it follows every chunk:
  // reports "Timer On" and clears TimedOut, but only notes the time instead
  // of re-arming the timer; TimerTriggered re-arms it while the silence is
  // still shorter than TimeOut.
  void RestartSilence();
  // One pass of a wait: blocks until the message queue has something, then
  // runs it once.
  void WaitAndPump();
  // How long one wait in the message queue lasts at most.
  static int WaitSliceMs();
  // Both string captures: a maximum tested before each receive (-1: none),
  // and a limit never overshot (-1: none), failing with `tooLong`.
  void CaptureText(std::string& text, long long maximum, long long limit, const std::string& tooLong);
  // Where the receive loop of the captures puts what comes.
  struct CaptureTarget {
    std::function<bool()> wantMore;               // asked before each receive
    std::function<void(const char*, int)> store;  // each chunk received into io_
    // Optional, to receive straight into the destination (a copy less):
    // `room` gives where the next receive goes and sets how much it may
    // take, at most kBufferSize (nullptr: into io_ and on to `store`);
    // `filled` then says how many bytes came there, 0 when none did, before
    // anything else runs.
    std::function<char*(int& length)> room;
    std::function<void(int count)> filled;
    // Optional, to receive by other means: true when it did, `count` then
    // as Receive's result; false: this receive goes the ways above.
    std::function<bool(int& count)> receive;
  };
  void Capture(const CaptureTarget& target);
  // Waits up to `ms` for send room (or, when the last TLS write asked for
  // it, for bytes to read) without running the message queue.
  bool WaitWritable(int ms);
  // recv and send, through TLS once it runs: a count, 0 for the peer's
  // close, or -1 with the error number set ("would block" included). A
  // failure of TLS itself raises ESockTLSError.
  int Receive(char* buffer, int length, bool peek);
  int Send(const char* buffer, int length);
  // Decrypted bytes straight into `buffer`, as many as come without
  // waiting; the result as Receive's.
  int ReadTls(char* buffer, int length);
  // A failed TLS data step: -1 with the socket's error number, or raises.
  int TlsStepFailed();
  // Forgets the TLS session (the socket is about to close).
  void DropTls();

  std::string host_;
  int port_ = 0;
  int timeout_ = 0;
  int report_level_ = 0;
  std::string proxy_;
  int proxy_port_ = 0;
  std::string ca_file_;

  std::string status_text_;
  int last_socket_error_ = 0;
  std::string reply_text_;
  std::int16_t reply_code_ = 0;
  long long received_count_ = 0;
  long long sent_count_ = 0;
  long long declared_length_ = 0;
  std::unique_ptr<TStringList> stack_info_;
  platform::sockaddr_in remote_address_{};

  platform::SOCKET socket_ = platform::INVALID_SOCKET;
  platform::HWND window_ = nullptr;
  std::unique_ptr<TThreadTimer> timer_;
  std::unique_ptr<char[]> io_;                         // kBufferSize + 1 for a terminating NUL
  std::unique_ptr<platform::HostLookup> host_lookup_;  // the look-up under way
  platform::WPARAM lookup_tag_ = 0;                    // its answer's tag (one per look-up)
  std::unique_ptr<platform::TlsChannel> tls_;          // from StartTLS to the close
  bool tls_ready_ = false;                             // the handshake is done: reads and writes use tls_
  bool tls_write_wants_read_ = false;                  // the last TLS write waits for bytes, not room
  std::string tls_host_;
  std::string tls_read_ahead_;  // decrypted bytes not handed out yet
  bool tls_ended_without_notice_ = false;
  std::vector<platform::SocketAddress> peers_;  // what the name resolved to
  platform::SocketAddress remote_{};            // the peer connected to (or tried last)
  // The connect attempts under way: a socket each, its address, and whether
  // it still waits for its connect notice (the one that connects leaves the
  // list as the connection).
  enum class AttemptState { Pending, Failed };
  struct Attempt {
    platform::SOCKET socket;
    platform::SocketAddress address;
    AttemptState state;
    int error;
  };
  std::vector<Attempt> attempts_;
  platform::ConnectionAttempts schedule_{0};  // of the connect under way
  bool started_ = false;                      // counted in UserCount

  bool canceled_ = false;
  bool timed_out_ = false;
  bool capturing_ = false;             // a capture loop runs: the time-out counts from...
  std::uint64_t last_bytes_tick_ = 0;  // ...the last bytes it received
  bool last_event_ok_ = false;
  bool connected_ = false;
  bool connect_noticed_ = false;  // the notice of the connect under way has come
  bool connecting_ = false;       // a Connect is under way (look-up or connect wait)
  bool gate_ = false;
  bool destroying_ = false;
  bool being_destroyed_ = false;  // the destructor has begun: no more OnStatus
};
