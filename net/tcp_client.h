// The connection that opens itself: target Host and Port, the local binding,
// its own socket I/O handler made on demand, and the connect sequence
// (resolving, connecting, "Connected.", OnConnected).
#pragma once

#include <string>

#include "net/tcp_connection.h"

class TIdTCPClient : public TIdTCPConnection {
 public:
  explicit TIdTCPClient(TComponent* owner = nullptr) : TIdTCPConnection(owner) {}

  const std::string& BoundIP() const { return bound_ip_; }
  void SetBoundIP(const std::string& v) { bound_ip_ = v; }
  int BoundPort() const { return bound_port_; }
  void SetBoundPort(int v) { bound_port_ = v; }
  int BoundPortMax() const { return bound_port_max_; }
  void SetBoundPortMax(int v) { bound_port_max_ = v; }
  int BoundPortMin() const { return bound_port_min_; }
  void SetBoundPortMin(int v) { bound_port_min_ = v; }
  const std::string& Host() const { return host_; }
  virtual void SetHost(const std::string& v) { host_ = v; }
  int Port() const { return port_; }
  virtual void SetPort(int v) { port_ = v; }
  const std::string& Username() const { return username_; }
  void SetUsername(const std::string& v) { username_ = v; }
  const std::string& Password() const { return password_; }
  void SetPassword(const std::string& v) { password_ = v; }

  // Nagle's algorithm on the socket of the I/O handler this client makes for
  // itself (default true, as the handler's UseNagle). Small writes followed
  // by a wait for the peer's answer stall about 40 ms each with Nagle on
  // (the peer delays its acknowledgement); measured on loopback, a 21-line
  // message and its "250" took 44 ms with Nagle on and 0.2 ms with it off.
  // The bytes on the wire are the same either way.
  bool UseNagle() const { return use_nagle_; }
  void SetUseNagle(bool v) { use_nagle_ = v; }

  TNotifyEvent OnConnected;

  virtual void NotifyConnected();
  // Time-out in ms: -1 (default) and 0: no bound unless an anti-freeze hook
  // is registered; -2: no bound, through the connect thread; positive: a
  // bound ("Connect timed out."). Raises "Already connected." on a connected
  // client; any failure drops the connection and propagates unchanged.
  virtual void Connect(int timeout = -1);
  // Connect, ReadAll, and Disconnect on every path.
  virtual std::string ConnectAndReadAll();

 protected:
  // The I/O handler Connect makes for itself when none is installed, owned
  // by this client; a descendant may make a TLS-capable one.
  virtual TIdIOHandlerSocket* CreateIOHandler() { return new TIdIOHandlerSocket(this); }

 private:
  std::string bound_ip_;
  int bound_port_ = 0;
  int bound_port_max_ = 0;
  int bound_port_min_ = 0;
  std::string host_;
  int port_ = 0;
  std::string username_;
  std::string password_;
  bool use_nagle_ = true;
};
