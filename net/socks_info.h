// Settings of a SOCKS proxy for a socket I/O handler. With a Version other
// than svNoSocks the handler connects to the proxy (Host, Port) and then
// calls MakeSocksConnection to have the proxy connect it on to the server,
// in SOCKS 4, 4A or 5 (no authentication, or user name and password).
//
// The negotiation talks through the handler's raw Send and Recv. Every reply
// is read to its full length even when it arrives in pieces, and the whole
// reply must arrive within ReplyTimeout; a proxy that closes, fails, stays
// silent or trickles so that a reply is not complete in time raises "Socks
// server did not respond.". A reply whose version byte is not the one the
// protocol fixes (5 for SOCKS 5, 1 for its login answer, 0 for SOCKS 4)
// raises EIdSocksReplyVersionError.
// A user name, password or host name that does not fit its request field
// raises EIdSocksFieldTooLong instead of being cut. All failures derive from
// EIdSocksError; a failed negotiation leaves the connection to the proxy open
// for the caller to drop.
#pragma once

#include <cstdint>
#include <string>

#include "net/component.h"
#include "net/exceptions.h"

class TIdIOHandler;

enum TSocksVersion { svNoSocks = 0, svSocks4 = 1, svSocks4A = 2, svSocks5 = 3 };
enum TSocksAuthentication { saNoAuthentication = 0, saUsernamePassword = 1 };

// A request field that cannot be put on the wire as given: a port out of
// range, or a zero byte inside a SOCKS 4 user id or host name.
TERVOLIN_EXCEPTION(EIdSocksFieldError, EIdSocksError);
// A reply whose version byte is not the protocol's.
class EIdSocksReplyVersionError : public EIdSocksError {
 public:
  EIdSocksReplyVersionError(int got, int expected);
};
// A user name, password or host name longer than its request field allows.
class EIdSocksFieldTooLong : public EIdSocksFieldError {
 public:
  EIdSocksFieldTooLong(const std::string& field, int length, int limit);
};

class TIdSocksInfo : public TIdComponent {
 public:
  // Longest wait for each whole reply of a proxy, in ms: the proxy answers
  // a connect request only after its own connect to the server, which may
  // take as long as a TCP connect does.
  static constexpr int DefaultReplyTimeout = 120000;

  explicit TIdSocksInfo(TComponent* owner = nullptr) : TIdComponent(owner) {}

  TSocksAuthentication Authentication() const { return authentication_; }
  void SetAuthentication(TSocksAuthentication v) { authentication_ = v; }
  const std::string& Host() const { return host_; }
  void SetHost(const std::string& v) { host_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& v) { username_ = v; }
  TSocksVersion Version() const { return version_; }
  void SetVersion(TSocksVersion v) { version_ = v; }
  // Bound on each whole reply, however it is split, in ms (-2: no bound).
  int ReplyTimeout() const { return reply_timeout_; }
  void SetReplyTimeout(int v) { reply_timeout_ = v; }

  // The I/O handler whose raw Send and Recv the negotiation uses; set by the
  // handler when it creates or adopts this object.
  TIdIOHandler* IOHandler() const { return io_handler_; }
  void SetIOHandler(TIdIOHandler* handler) { io_handler_ = handler; }

  // Copies the settings (the six properties and ReplyTimeout) from another
  // TIdSocksInfo; anything else goes to the default (EConvertError).
  void Assign(const TPersistent* source) override;

  // Negotiates the tunnel to host:port over the handler's fresh connection to
  // the proxy; nothing for svNoSocks.
  virtual void MakeSocksConnection(const std::string& host, int port);

 private:
  void MakeSocks4Connection(const std::string& host, int port);
  void MakeSocks5Connection(const std::string& host, int port);
  void SendRequest(const std::uint8_t* data, int length);
  std::uint64_t ReplyDeadline() const;
  void ReadReply(std::uint8_t* data, int length, std::uint64_t deadline);
  static void CheckReplyVersion(std::uint8_t got, std::uint8_t expected);

  TSocksAuthentication authentication_ = saNoAuthentication;
  std::string host_;
  std::string password_;
  int port_ = 1080;
  std::string username_;
  TSocksVersion version_ = svNoSocks;
  int reply_timeout_ = DefaultReplyTimeout;
  TIdIOHandler* io_handler_ = nullptr;
};
