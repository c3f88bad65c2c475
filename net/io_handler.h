// The byte channel a TCP connection reads from and writes to.
//
// TIdIOHandler is the abstract channel; TIdIOHandlerSocket is the channel
// over one TIdSocketHandle. Its ConnectToHost binds the local end, resolves
// the host (reporting "Resolving hostname %s."), switches Nagle off on
// request, reports "Connecting to %s.", connects (bounded by a second
// thread, TIdConnectThread, when a time-out is given) and lets the SOCKS
// settings negotiate a tunnel when a proxy is configured.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/threads.h"
#include "net/component.h"
#include "net/socket_handle.h"
#include "net/socks_info.h"

class TIdIOHandler : public TIdComponent {
 public:
  explicit TIdIOHandler(TComponent* owner = nullptr) : TIdComponent(owner) {}
  ~TIdIOHandler() override;  // Close first

  virtual void Accepted() {}
  virtual void Close() { is_open_ = false; }
  // Time-out in ms: -1 default (no bound unless an anti-freeze hook is
  // registered), 0 the same, -2 no bound but through the connect thread,
  // positive a bound.
  virtual void ConnectToHost(const std::string& host, int port, const std::string& boundIP, int boundPort,
                             int boundPortMin, int boundPortMax, int timeout);
  virtual bool Connected() { return is_open_; }
  virtual void Open() { is_open_ = true; }
  virtual bool WaitReadable(int timeout) = 0;
  virtual int Recv(void* buffer, int length) = 0;
  // Receives into `buffer`, waiting at most `timeout` ms (-2: no limit) for
  // data or the peer's close; false when that wait ran out, with nothing
  // read. `received` is Recv's answer. By default WaitReadable, then Recv.
  virtual bool RecvWithin(void* buffer, int length, int timeout, int& received);
  virtual int Send(const void* buffer, int length) = 0;
  // Bounds every later Send: when the peer takes none of the bytes for
  // `timeout` ms, Send fails (-1, with WSAEWOULDBLOCK or WSAETIMEDOUT as the
  // error). 0 or less: no bound. A handler without such a bound ignores it.
  virtual void SetSendTimeout(int /*timeout*/) {}

 protected:
  bool is_open_ = false;
};

class TIdIOHandlerSocket : public TIdIOHandler {
 public:
  explicit TIdIOHandlerSocket(TComponent* owner = nullptr) : TIdIOHandler(owner) {}
  ~TIdIOHandlerSocket() override;

  TIdSocketHandle* SocketHandle() const { return socket_handle_.get(); }
  bool UseNagle() const { return use_nagle_; }
  void SetUseNagle(bool v) { use_nagle_ = v; }

  // The proxy settings; reading creates an own, unowned object when none is set.
  TIdSocksInfo* SocksInfo();
  // An object with an owner component is used by reference (until it is
  // destroyed); one without an owner has its settings copied into the
  // handler's own object; null clears the reference.
  void SetSocksInfo(TIdSocksInfo* info);

  void Close() override;
  void ConnectToHost(const std::string& host, int port, const std::string& boundIP, int boundPort, int boundPortMin,
                     int boundPortMax, int timeout) override;
  bool Connected() override { return socket_handle_ && socket_handle_->HasSocket(); }
  void Open() override;
  bool WaitReadable(int timeout) override { return socket_handle_->WaitReadable(timeout); }
  // Raise EIdClosedSocket "Disconnected." when not connected.
  int Recv(void* buffer, int length) override;
  // One receive bounded by the socket's own time-out where that is sound,
  // instead of a readiness poll before every receive.
  bool RecvWithin(void* buffer, int length, int timeout, int& received) override;
  int Send(const void* buffer, int length) override;
  // The socket's send time-out (SO_SNDTIMEO), set only when it changes.
  void SetSendTimeout(int timeout) override;

  // Connect bounded to `timeout` ms (-2: no bound), in a second thread; see
  // the .cpp for the steps.
  void ConnectWithTimeout(int timeout);

  // Whether what Send writes goes onto the socket as it is, so that a file
  // may be handed to the socket directly (the connection's fast file path).
  virtual bool SendsPlainBytes() const { return true; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  // Races connects to `peers` (Happy Eyeballs) and installs the first that
  // completes; `bound` as ConnectToHost's time-out.
  void ConnectRacing(const std::vector<std::string>& peers, int port, int timeout);
  // Allocates a socket of `family` in `handle` and binds it as asked.
  void AllocateAndBind(TIdSocketHandle& handle, int family);

  std::string bound_ip_;
  int bound_port_ = 0, bound_port_min_ = 0, bound_port_max_ = 0;
  std::unique_ptr<TIdSocketHandle> socket_handle_;
  bool use_nagle_ = true;
  int send_timeout_ = 0;  // what the current socket has; a new socket has none
  std::unique_ptr<TIdSocksInfo> own_socks_info_;
  TIdSocksInfo* socks_info_ = nullptr;  // own_socks_info_ or an owned-elsewhere object
};

// Runs one connect of a socket handle on its own thread and records the
// message of a failure. Done() turns true when the body has finished.
class TIdConnectThread : public TThread {
 public:
  explicit TIdConnectThread(TIdSocketHandle* handle) : handle_(handle) {}
  bool Done() const { return done_; }
  // Waits up to `ms` ms for the body to finish; true once it has.
  bool WaitDone(int ms);
  const std::string& ErrorMessage() const { return error_message_; }

 protected:
  void Execute() override;

 private:
  TIdSocketHandle* handle_;
  std::string error_message_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
};
