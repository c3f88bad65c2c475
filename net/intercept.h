// TIdConnectionIntercept: sees the life of a TCP connection and every block of
// data that crosses it.
//
// A connection with an Intercept calls OpenHook after its client connect,
// CloseHook when it drops its socket, ReceiveHook with each received block
// before it is buffered and SendHook with each buffer before it is sent. The
// data hooks get the block as a stream positioned at 0 and may inspect it or
// rewrite it (content and length); the connection then takes the stream's
// size as the block's new length. The base class fires its events at those
// points, so logging or a transformation can live either in a descendant or
// in the events.
//
// Intercepts chain through NextIntercept. Outgoing data passes this intercept
// before the next one; incoming data passes the next one before this one, so
// the chain unwraps in the reverse order of wrapping:
//
//     send:    connection -> A.OnSend -> B.OnSend -> socket
//     receive: socket -> B.OnReceive -> A.OnReceive -> connection
#pragma once

#include <functional>

#include "framework/streams.h"
#include "net/component.h"

class TIdTCPConnection;
class TIdConnectionIntercept;

using TIdInterceptNotifyEvent = std::function<void(TIdConnectionIntercept* sender)>;
using TIdInterceptStreamEvent = std::function<void(TIdConnectionIntercept* sender, TStream* stream)>;

class TIdConnectionIntercept : public TIdBaseComponent {
 public:
  explicit TIdConnectionIntercept(TComponent* owner = nullptr);
  ~TIdConnectionIntercept() override;

  // The connection currently served: set by OpenHook, cleared by CloseHook.
  TIdTCPConnection* Connection() const { return connection_; }

  // The next intercept of the chain, or null; cleared when that intercept is
  // destroyed. Raises EIdException when the chain would lead back to this
  // intercept (a loop would recurse without end on the first block).
  TIdConnectionIntercept* NextIntercept() const { return next_intercept_; }
  void SetNextIntercept(TIdConnectionIntercept* value);

  TIdInterceptNotifyEvent OnConnect;
  TIdInterceptNotifyEvent OnDisconnect;
  TIdInterceptStreamEvent OnReceive;
  TIdInterceptStreamEvent OnSend;

  // Pass a call on to NextIntercept, if there is one.
  virtual void NextOpen(TIdTCPConnection* connection);
  virtual void NextClose();
  virtual void NextReceive(TStream* stream);
  virtual void NextSend(TStream* stream);

  // Remembers the connection, fires OnConnect, then NextOpen.
  virtual void OpenHook(TIdTCPConnection* connection);
  // NextClose, then OnDisconnect, then forgets the connection.
  virtual void CloseHook();
  // NextReceive first; then OnReceive (when set) and the stream is rewound.
  virtual void ReceiveHook(TStream* stream);
  // OnSend (when set) and the stream is rewound; then NextSend.
  virtual void SendHook(TStream* stream);

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  TIdTCPConnection* connection_ = nullptr;
  TIdConnectionIntercept* next_intercept_ = nullptr;
};
