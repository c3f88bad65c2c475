// The exception classes of the network transport, with their fixed message
// texts. Every class derives from EIdException, the common base of the
// network, message and coder exceptions. Classes with a fixed text construct
// with it by default; classes whose text carries a value have a constructor
// taking that value. Family bases (EIdStackError, EIdSocketHandleError,
// EIdTCPConnectionError, EIdSocksError, EIdSilentException) are never raised
// themselves; they let a caller catch a whole family.
#pragma once

#include <string>

#include "framework/exception.h"

TERVOLIN_EXCEPTION(EIdException, Exception);

// Declares class Name : Base whose default message is Text.
#define TERVOLIN_ID_EXCEPTION(Name, Base, Text)                      \
  class Name : public Base {                                         \
   public:                                                           \
    Name() : Base(Text) {}                                           \
    explicit Name(std::string message) : Base(std::move(message)) {} \
  }

// Base of the conditions that end a conversation the expected way.
TERVOLIN_EXCEPTION(EIdSilentException, EIdException);
TERVOLIN_ID_EXCEPTION(EIdConnClosedGracefully, EIdSilentException, "Connection Closed Gracefully.");

TERVOLIN_ID_EXCEPTION(EIdAlreadyConnected, EIdException, "Already connected.");
TERVOLIN_ID_EXCEPTION(EIdClosedSocket, EIdException, "Disconnected.");
TERVOLIN_ID_EXCEPTION(EIdReadTimeout, EIdException, "Read Timeout");
TERVOLIN_ID_EXCEPTION(EIdWriteTimeout, EIdException, "Write Timeout");
// A numeric reply past its caps (TIdTCPConnection::kMaxReplyLines, kMaxReplyBytes).
TERVOLIN_ID_EXCEPTION(EIdReplyTooLong, EIdException, "Reply too long.");
// A multi-line reply whose lines carry different codes: the rest of the
// conversation cannot be read in step (TIdTCPConnection::ReadReplyLines).
TERVOLIN_ID_EXCEPTION(EIdReplyCodeChanged, EIdException, "The server changed its reply code inside one reply.");
TERVOLIN_ID_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException, "Max line length exceeded.");
TERVOLIN_ID_EXCEPTION(EIdConnectTimeout, EIdException, "Connect timed out.");
// Message: the text of the socket error that failed the connect.
TERVOLIN_EXCEPTION(EIdConnectException, EIdException);
TERVOLIN_ID_EXCEPTION(EIdInvalidSocket, EIdException, "Cannot allocate socket.");

// "<service> is not a valid service."
class EIdInvalidServiceName : public EIdException {
 public:
  static EIdInvalidServiceName ForService(const std::string& service) {
    return EIdInvalidServiceName(Format("%s is not a valid service.", service.c_str()));
  }
  using EIdException::EIdException;
};

// A numeric reply whose code the caller did not accept; the message is the
// reply's text.
class EIdProtocolReplyError : public EIdException {
 public:
  EIdProtocolReplyError(int replyCode, std::string message)
      : EIdException(std::move(message)), reply_code_(replyCode) {}
  int ReplyCode() const { return reply_code_; }

 private:
  int reply_code_;
};

// A failed socket call. The message is the stack's ErrorText of the code:
// "Socket Error # <code>" CR LF "<text of the code>".
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(int code, std::string message) : EIdException(std::move(message)), last_error_(code) {}
  int LastError() const { return last_error_; }

 private:
  int last_error_;
};

// A socket function called before the sockets library was started, or a
// library that could not be loaded. The message is the title, followed by
// ": " and the system's text of the code when the code is not 0.
class EIdWS2StubError : public EIdException {
 public:
  EIdWS2StubError(std::string title, int code, std::string systemText)
      : EIdException(code != 0 ? title + ": " + systemText : title), title_(std::move(title)), code_(code),
        system_text_(std::move(systemText)) {}
  const std::string& Title() const { return title_; }
  int Win32Error() const { return code_; }
  const std::string& Win32ErrorText() const { return system_text_; }

 private:
  std::string title_;
  int code_;
  std::string system_text_;
};

TERVOLIN_EXCEPTION(EIdStackError, EIdException);
TERVOLIN_ID_EXCEPTION(EIdStackInitializationFailed, EIdStackError, "Winsock Initialization Error.");
TERVOLIN_ID_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError, "Set Size Exceeded.");
// "<text> is not a valid IP address."
class EIdInvalidIPAddress : public EIdStackError {
 public:
  using EIdStackError::EIdStackError;
  static EIdInvalidIPAddress ForText(const std::string& text) {
    return EIdInvalidIPAddress(Format("%s is not a valid IP address.", text.c_str()));
  }
};

TERVOLIN_EXCEPTION(EIdSocketHandleError, EIdException);
TERVOLIN_ID_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError,
                      "Could not bind socket. Address and port are already in use.");
class EIdCanNotBindPortInRange : public EIdSocketHandleError {
 public:
  EIdCanNotBindPortInRange(int min, int max)
      : EIdSocketHandleError(Format("Can not bind in port range (%d - %d)", min, max)) {}
};
class EIdInvalidPortRange : public EIdSocketHandleError {
 public:
  EIdInvalidPortRange(int min, int max) : EIdSocketHandleError(Format("Invalid Port Range (%d - %d)", min, max)) {}
};
// A bound address of one IP family and a server of the other only.
class EIdBoundFamilyMismatch : public EIdSocketHandleError {
 public:
  EIdBoundFamilyMismatch(const std::string& bound, const std::string& host)
      : EIdSocketHandleError(Format("Cannot bind to %s to reach %s: the server has no address of that IP family.",
                                    bound.c_str(), host.c_str())) {}
};

// "End of stream: <name> at <position>"
class EIdEndOfStream : public EIdException {
 public:
  EIdEndOfStream(const std::string& name, long long position)
      : EIdException(Format("End of stream: %s at %lld", name.c_str(), position)) {}
};

TERVOLIN_EXCEPTION(EIdTCPConnectionError, EIdException);
TERVOLIN_ID_EXCEPTION(EIdObjectTypeNotSupported, EIdTCPConnectionError, "Object type not supported.");
TERVOLIN_ID_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError, "Not enough data in buffer.");
TERVOLIN_ID_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError, "No data to read.");
TERVOLIN_ID_EXCEPTION(EIdNotConnected, EIdTCPConnectionError, "Not Connected");
// File "<name>" not found
class EIdFileNotFound : public EIdTCPConnectionError {
 public:
  using EIdTCPConnectionError::EIdTCPConnectionError;
  static EIdFileNotFound ForFile(const std::string& fileName) {
    return EIdFileNotFound("File \"" + fileName + "\" not found");
  }
};

// SOCKS proxy negotiation failures.
TERVOLIN_EXCEPTION(EIdSocksError, EIdException);
TERVOLIN_ID_EXCEPTION(EIdSocksRequestFailed, EIdSocksError, "Request rejected or failed.");
TERVOLIN_ID_EXCEPTION(EIdSocksRequestServerFailed, EIdSocksError,
                      "Request rejected because SOCKS server cannot connect.");
TERVOLIN_ID_EXCEPTION(EIdSocksRequestIdentFailed, EIdSocksError,
                      "Request rejected because the client program and identd report different user-ids.");
TERVOLIN_ID_EXCEPTION(EIdSocksUnknownError, EIdSocksError, "Unknown socks error.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerRespondError, EIdSocksError, "Socks server did not respond.");
TERVOLIN_ID_EXCEPTION(EIdSocksAuthMethodError, EIdSocksError, "Invalid socks authentication method.");
TERVOLIN_ID_EXCEPTION(EIdSocksAuthError, EIdSocksError, "Authentication error to socks server.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerGeneralError, EIdSocksError, "General SOCKS server failure.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerPermissionError, EIdSocksError, "Connection not allowed by ruleset.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerNetUnreachableError, EIdSocksError, "Network unreachable.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerHostUnreachableError, EIdSocksError, "Host unreachable.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerConnectionRefusedError, EIdSocksError, "Connection refused.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerTTLExpiredError, EIdSocksError, "TTL expired.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerCommandError, EIdSocksError, "Command not supported.");
TERVOLIN_ID_EXCEPTION(EIdSocksServerAddressError, EIdSocksError, "Address type not supported.");
// SOCKS 4 and 4A carry IPv4 destinations only.
class EIdSocks4IPv6Target : public EIdSocksError {
 public:
  explicit EIdSocks4IPv6Target(const std::string& host)
      : EIdSocksError(Format("SOCKS 4 cannot reach the IPv6 address %s; use SOCKS 5.", host.c_str())) {}
};
