// TLS for any TCP client: the socket I/O handler with a TLS session on it.
//
// TIdIOHandlerTLS is a TIdIOHandlerSocket that, once StartTLS has run (or
// right after the connect, with ImplicitTLS), reads and writes through TLS.
// Until then it is the plain socket handler, byte for byte. TLS sits here,
// below the connection, because a TLS session needs the socket to itself:
// the handshake reads and writes on its own, and data already decrypted
// inside TLS makes the connection readable while the socket is not. Above
// it the connection keeps all it does in the clear: buffered line reading,
// line and reply caps, time-outs, intercepts (which see the clear text).
//
//   auto* tls = new TIdIOHandlerTLS(&client);   // owned by the client
//   tls->SetImplicitTLS(true);                  // or tls->StartTLS() later
//   client.SetIOHandler(tls);
//   client.Connect();
//
// The server's certificate must chain to the system's trust store (or to
// CAFile) and be valid for the host name, which is sent as SNI; TLS 1.2 is
// the lowest version. Any failure raises EIdTLSError naming the reason and
// closes the socket: nothing is sent in the clear after a failed start.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "platform/tls.h"

// A TLS failure; Reason() says which (unknown issuer, wrong host name,
// expired, handshake refused, ...), the message says it in words.
class EIdTLSError : public EIdException {
 public:
  EIdTLSError(platform::TlsFailure reason, const std::string& message) : EIdException(message), reason_(reason) {}
  platform::TlsFailure Reason() const { return reason_; }
  // The message for `reason` with `host` and the TLS layer's `detail`.
  static std::string Describe(platform::TlsFailure reason, const std::string& host, const std::string& detail);

 private:
  platform::TlsFailure reason_;
};

class TIdIOHandlerTLS : public TIdIOHandlerSocket {
 public:
  explicit TIdIOHandlerTLS(TComponent* owner = nullptr) : TIdIOHandlerSocket(owner) {}
  ~TIdIOHandlerTLS() override;

  // A PEM file of authorities trusted besides the system store (a private
  // CA); empty: the system store alone.
  const std::string& CAFile() const { return ca_file_; }
  void SetCAFile(const std::string& v) { ca_file_ = v; }
  // TLS from the first byte, right after the connect (and after a SOCKS
  // tunnel, when one is set up). Default false.
  bool ImplicitTLS() const { return implicit_tls_; }
  void SetImplicitTLS(bool v) { implicit_tls_ = v; }
  // The bound, in ms, on the handshake and on each wait for the socket
  // inside one TLS write or read (-2: none). Waits for data are bounded by
  // the caller's time-out instead, as in the clear. Default 60000.
  int TLSTimeout() const { return tls_timeout_; }
  void SetTLSTimeout(int v) { tls_timeout_ = v; }
  // The name the certificate must carry and SNI sends; empty (the default):
  // the host given to the connect (not a SOCKS proxy's).
  const std::string& TLSHostName() const { return tls_host_name_; }
  void SetTLSHostName(const std::string& v) { tls_host_name_ = v; }

  // Whether this build can do TLS at all (false where the platform has no
  // TLS implementation yet: StartTLS then fails with that reason).
  static bool Available() { return platform::TlsAvailable(); }
  bool TLSActive() const { return channel_ != nullptr; }
  // "TLSv1.3" and the like while TLS is active, else empty.
  std::string TLSProtocol() const { return channel_ ? channel_->Protocol() : std::string(); }

  // Starts TLS on the open connection: handshake and certificate checks,
  // bounded by TLSTimeout. Raises EIdTLSError and closes the socket when it
  // fails. Does nothing when TLS is already active.
  void StartTLS();

  // Sends the TLS close notice (when active), then closes the socket.
  void Close() override;
  void ConnectToHost(const std::string& host, int port, const std::string& boundIP, int boundPort, int boundPortMin,
                     int boundPortMax, int timeout) override;
  bool WaitReadable(int timeout) override;
  int Recv(void* buffer, int length) override;
  // Once TLS runs, receiving goes through it (it may hold decrypted bytes
  // the socket no longer shows): WaitReadable, then Recv.
  bool RecvWithin(void* buffer, int length, int timeout, int& received) override;
  int Send(const void* buffer, int length) override;
  // Never: a file handed to the socket directly would bypass TLS (and before
  // StartTLS it would be unclear which side of the switch it lands on).
  bool SendsPlainBytes() const override { return false; }

 private:
  // Repeats `step` while it waits for the socket, waiting at most `timeout`
  // ms in all (-2: no limit). Empty on time-out.
  std::optional<platform::TlsStep> Drive(const std::function<platform::TlsStep()>& step, int timeout);
  // A data step's outcome as a Recv/Send result: the count, 0 for the
  // peer's close, -1 with the socket error recorded; TLS failures raise.
  int Outcome(std::optional<platform::TlsStep> step, int count);
  [[noreturn]] void Fail(platform::TlsFailure reason, const std::string& detail);

  std::string ca_file_;
  bool implicit_tls_ = false;
  int tls_timeout_ = 60000;
  std::string tls_host_name_;
  std::string connect_host_;
  std::unique_ptr<platform::TlsChannel> channel_;
};
