// TLS as the client on a connected socket, as non-blocking steps.
//
// A TlsChannel owns the TLS state of one socket (not the socket itself) and
// puts the socket into non-blocking mode. Every call does what it can
// without waiting and says what it waits for (WantRead, WantWrite): the
// caller waits on the socket with its own bounds and calls again. So the
// transport keeps its time-outs, and the TLS library never blocks.
//
// The server's certificate is checked against the system's trust store (on
// Linux the library's default verify paths, which honour SSL_CERT_FILE and
// SSL_CERT_DIR; on Windows the system's root store) plus an optional extra CA file, and must be valid for the
// host name, which is also sent as SNI (an IP address is matched against
// the certificate's address entries and not sent; see TlsPeerNameOf for how
// a name is written). A name is looked for among the certificate's
// subjectAltName entries only, never in its subject's common name. TLS 1.2
// is the lowest version offered, and only with forward-secret key exchange
// (ECDHE, DHE); TLS 1.3 where the system has it. A failed check ends the handshake with a TlsFailure naming the
// reason; nothing is ever sent in the clear after it.
//
// One implementation per platform: tls_openssl.cpp (OpenSSL 3) on Linux,
// tls_schannel.cpp (the system's SChannel, TLS 1.2 and 1.3) on Windows, where
// the certificate is checked with the system's chain engine and SSL policy.
#pragma once

#include <memory>
#include <string>

#include "platform/winsock.h"

namespace platform {

// Whether this build can do TLS at all.
bool TlsAvailable();

enum class TlsFailure {
  None,
  UnknownIssuer,   // the chain does not end at a trusted authority
  SelfSigned,      // the certificate signs itself and is not trusted
  WrongHostName,   // valid, but not for the host name asked for
  Expired,         // a certificate of the chain has expired
  NotYetValid,     // a certificate of the chain is not valid yet
  BadCertificate,  // any other verification failure
  Refused,         // the server refused the handshake (alert, no common version)
  Closed,          // the server closed the connection during the handshake
  Protocol,        // anything else the TLS layer reports (bad record, socket error)
  Setup,           // the client side could not be set up (CA file unreadable, ...)
  // Named by the caller, never by the channel:
  TimedOut,    // the handshake did not end within the caller's bound
  NotOffered,  // the protocol's server offers no TLS, and TLS was required
};

// The failure in words for a person, naming `host` and the TLS layer's
// `detail` (FailureText()), e.g. "TLS: the certificate of mail.example has
// expired (certificate has expired)." The same on every platform.
std::string TlsFailureMessage(TlsFailure reason, const std::string& host, const std::string& detail);

// The name a certificate is checked for and SNI carries, from a host as
// written: an IPv6 address without its brackets ("[::1]" is checked as
// ::1); a name without its trailing dot ("mail.example." is the same host
// as "mail.example", and certificates and SNI name it without the dot), a
// name in another script as its A-label ("żółw.example" as
// "xn--w-uga1v8h.example", see platform/idna.h).
struct TlsPeerName {
  std::string name;
  bool bracketed = false;  // written in brackets: it must be an IPv6 address
  std::string problem;     // why the host cannot be used for TLS; empty when it can
};
TlsPeerName TlsPeerNameOf(const std::string& hostName);

struct TlsOptions {
  // The name the certificate must carry, also sent as SNI; required. An IP
  // address (IPv4, or IPv6 with or without brackets) is checked against the
  // certificate's IP address entries instead, and no SNI is sent for it.
  std::string hostName;
  std::string caFile;  // PEM file of authorities trusted besides the system store
};

enum class TlsStep {
  Done,       // the step completed (for Read/Write: `count` bytes moved)
  WantRead,   // call again once the socket is readable
  WantWrite,  // call again once the socket is writable
  Closed,     // the peer ended the session (close notice or end of stream)
  Failed,     // see Failure() and FailureText()
};

class TlsChannel {
 public:
  // Prepares the client side on `socket` (puts it into non-blocking mode).
  // On a set-up failure the channel's Failure() is Setup and every step fails.
  TlsChannel(SOCKET socket, const TlsOptions& options);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // One step of the handshake, certificate checks included.
  TlsStep Handshake();
  // Whether decrypted data (or the peer's close, or a failure) is ready to be
  // read: Done when Read will not need the socket.
  TlsStep PeekReadable();
  // Up to `length` decrypted bytes into `buffer`; `count` tells how many.
  TlsStep Read(void* buffer, int length, int& count);
  // Encrypts and sends up to `length` bytes (at least one record's worth
  // when it answers Done); `count` tells how many were taken.
  TlsStep Write(const void* buffer, int length, int& count);
  // Sends the close notice once, without waiting; the socket stays open.
  void Shutdown();
  // Whether Closed came from a plain end of the stream, without the peer's
  // close notice: what a cut connection gives too, so data whose end is
  // only the end of the session may be incomplete.
  bool EndedWithoutNotice() const;

  TlsFailure Failure() const { return failure_; }
  // The reason in words, e.g. "certificate has expired".
  const std::string& FailureText() const { return failure_text_; }
  // The Windows number of the socket call that failed the session, 0 if
  // none did (then the TLS layer itself failed it).
  int SocketError() const;
  // "TLSv1.3" and the like, once the handshake is done.
  std::string Protocol() const;

 private:
  std::string SetUp(SOCKET socket, const TlsOptions& options);
  TlsStep Classify(int result);

  struct State;
  std::unique_ptr<State> state_;
  TlsFailure failure_ = TlsFailure::None;
  std::string failure_text_;
};

}  // namespace platform
