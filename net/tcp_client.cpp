/*
 * Opens an outgoing connection as an all-or-nothing sequence, and builds on it a one-shot fetch
 * that reads until the peer closes.
 */
#include "net/tcp_client.h"

#include "net/exceptions.h"

void TIdTCPClient::NotifyConnected() {
  if (OnConnected) OnConnected(this);
}

void TIdTCPClient::Connect(int timeout) {
  if (IOHandler() == nullptr) {
    TIdIOHandlerSocket* handler = CreateIOHandler();
    SetIOHandler(handler);
    handler->OnStatus = OnStatus;
    handler->SetUseNagle(use_nagle_);
    SetOwnsIOHandler(true);
  } else if (IOHandler()->Connected()) {
    throw EIdAlreadyConnected();
  }
  try {
    IOHandler()->Open();
    // Unread input and the closed flag of an earlier connection must go before the new one
    // delivers bytes, or CheckDisconnect would drop the fresh connection.
    ResetConnectionState();
    IOHandler()->ConnectToHost(host_, port_, bound_ip_, bound_port_, bound_port_min_, bound_port_max_, timeout);
    if (Intercept() != nullptr) Intercept()->OpenHook(this);
    ReportStatus(stConnected, host_);
    NotifyConnected();
  } catch (...) {
    DropConnection();
    throw;
  }
}

std::string TIdTCPClient::ConnectAndReadAll() {
  Connect(-1);
  std::string result;
  try {
    result = ReadAll();
  } catch (...) {
    Disconnect();
    throw;
  }
  Disconnect();
  return result;
}
