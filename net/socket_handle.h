// One TCP socket with both of its ends: allocate, bind (to a fixed port or
// the first free port of a range), connect, wait until readable, send,
// receive, close. Used by the socket I/O handler; all calls go through
// GlobalStack.
#pragma once

#include <string>

#include "framework/classes.h"
#include "net/stack.h"

class TIdSocketHandle : public TCollectionItem {
 public:
  explicit TIdSocketHandle(TCollection* collection = nullptr) : TCollectionItem(collection) {}
  ~TIdSocketHandle() override;  // closes the socket

  TIdStackSocketHandle Handle() const { return handle_; }
  bool HasSocket() const { return has_socket_; }
  const std::string& IP() const { return ip_; }
  void SetIP(const std::string& v) { ip_ = v; }
  int Port() const { return port_; }
  void SetPort(int v) { port_ = v; }
  const std::string& PeerIP() const { return peer_ip_; }
  int PeerPort() const { return peer_port_; }
  int ClientPortMin() const { return client_port_min_; }
  void SetClientPortMin(int v) { client_port_min_ = v; }
  int ClientPortMax() const { return client_port_max_; }
  void SetClientPortMax(int v) { client_port_max_ = v; }

  // Shuts the sending side down and closes the socket, when there is one.
  // The addresses are kept.
  virtual void ReleaseSocket(bool resetLocal = false);
  // Connects to PeerIP:PeerPort (an address text); on success refreshes both
  // ends. Returns the platform result for the caller to check.
  virtual int ConnectPeer(int family = Id_PF_INET);
  virtual int ReceiveFrom(void* buffer, int length, int flags, std::string& ip, int& port);
  // From another socket handle: IP, Port, PeerIP, PeerPort.
  void Assign(const TPersistent* source) override;

  // A socket of `family` (Id_PF_INET or Id_PF_INET6); binding then takes
  // the any-address of that family for an empty IP.
  void AllocateSocket(int type = Id_SOCK_STREAM, int protocol = Id_IPPROTO_IP, int family = Id_PF_INET);
  int Family() const { return family_; }
  // Takes over the connected socket of `other`, which forgets it, and reads
  // both ends from it, as a successful ConnectPeer does.
  void AdoptConnected(TIdSocketHandle& other);
  // Binds to IP:Port, or with Port 0 and a range set, to the highest free
  // port of ClientPortMin..ClientPortMax.
  void BindLocal();
  void AssignPeer(const std::string& ip, int port) {
    peer_ip_ = ip;
    peer_port_ = port;
  }
  // True when data (or the peer's close) can be read within `timeout` ms
  // (-2: no limit). Raises EIdConnClosedGracefully without a socket.
  bool WaitReadable(int timeout);
  int Recv(void* buffer, int length, int flags) { return GlobalStack->SockRecv(handle_, buffer, length, flags); }
  // Receives, the wait for the first byte bounded by the socket's receive
  // time-out (SO_RCVTIMEO, set only when `timeout` differs from the last
  // one): one system call where WaitReadable and Recv take two. False when
  // the time-out ran out. Only where such a time-out leaves the connection
  // usable (platform::kRecvTimeoutKeepsConnection).
  bool RecvWithin(void* buffer, int length, int timeout, int& received);
  int Send(const void* buffer, int length, int flags) { return GlobalStack->SockSend(handle_, buffer, length, flags); }
  void SetOption(int level, int option, const void* value, int length);
  // Forgets the socket without closing it.
  void ResetHandle(bool resetLocal);

  // While set, ConnectPeer can be abandoned from another thread by setting
  // this event (the bounded connect uses it).
  void SetAbortEvent(platform::HANDLE event) { abort_event_ = event; }

 private:
  bool AttemptBind();
  bool BindInPortRange();

  TIdStackSocketHandle handle_ = Id_INVALID_SOCKET;
  bool has_socket_ = false;
  std::string ip_;
  int port_ = 0;
  std::string peer_ip_;
  int peer_port_ = 0;
  int client_port_min_ = 0;
  int client_port_max_ = 0;
  platform::HANDLE abort_event_ = 0;
  int family_ = Id_PF_INET;
  int receive_timeout_ = 0;  // SO_RCVTIMEO in force on the socket (0: none)
};
