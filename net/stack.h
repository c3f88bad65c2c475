// The socket stack: the one place where the transport calls the sockets
// library. TIdStack names every socket operation the transport needs;
// TIdStackWindows implements them over the Windows-shaped sockets interface
// (platform/winsock.h), every call going through the binding table
// (net/ws2_binding.h). GlobalStack is created with the first network
// component and freed with the last (net/component.h); the library start-up
// happens once per process.
//
// Addresses travel between the layers as text, ports as host-order integers:
// dotted IPv4 text as the stack has always spoken it, or IPv6 text in its
// canonical short form ("2001:db8::1", no brackets). The family follows from
// the text, so the layers above never see a socket address layout. Failed calls become EIdSocketError carrying the
// Windows error number and its English text.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/classes.h"
#include "framework/string_list.h"
#include "platform/winsock.h"

using TIdStackSocketHandle = platform::SOCKET;
constexpr TIdStackSocketHandle Id_INVALID_SOCKET = platform::INVALID_SOCKET;
constexpr int Id_SOCKET_ERROR = -1;
constexpr int Id_PF_INET = 2;
constexpr int Id_PF_INET6 = platform::AF_INET6;
constexpr int Id_SOCK_STREAM = 1;
constexpr int Id_IPPROTO_IP = 0;

// The time-outs (ms) the transport's waits take besides a positive bound.
// A read's default is the connection's ReadTimeout; a connect has none of
// its own, so there 0 and the default both mean "unbounded unless a user
// interface waits on us".
constexpr int kTimeoutDefault = -1;
constexpr int kTimeoutNone = -2;  // no limit
constexpr int kTimeoutPoll = 0;   // a read: one look that does not wait

// Kind of an address text: invalid, dotted (two to four parts), numeric (one number).
enum TIdIPAddressType { atInvalid = 0, atDotted = 1, atNumeric = 2 };

// A list of sockets for SockSelect.
using TIdSocketVector = std::vector<TIdStackSocketHandle>;

class TIdStack : public TObject {
 public:
  TIdStack() = default;
  ~TIdStack() override = default;

  virtual void RefreshLocalAddresses() = 0;
  virtual std::string LocalAddress();
  virtual TStringList* LocalAddresses();
  virtual TIdStackSocketHandle SockAccept(TIdStackSocketHandle socket, std::string& ip, int& port) = 0;
  virtual int SockBind(TIdStackSocketHandle socket, int family, const std::string& ip, int port) = 0;
  virtual int SockClose(TIdStackSocketHandle socket) = 0;
  virtual int SockConnect(TIdStackSocketHandle socket, int family, const std::string& ip, int port) = 0;
  virtual std::string HostByName(const std::string& host) = 0;
  // HostByName without raising or recording anything: the dotted address,
  // or "" with the library's error code in `error`. Any thread may call it.
  virtual std::string LookUpHost(const std::string& host, int& error) = 0;
  virtual std::string LocalHostName() = 0;
  virtual std::string HostByAddress(const std::string& address) = 0;
  virtual int ServicePort(const std::string& service) = 0;
  // A new list (official name, then aliases) that the caller frees.
  virtual std::unique_ptr<TStringList> ServiceNames(int port) = 0;
  virtual std::uint16_t HostToNetShort(std::uint16_t value) = 0;
  virtual int SockListen(TIdStackSocketHandle socket, int backlog) = 0;
  virtual std::uint16_t NetToHostShort(std::uint16_t value) = 0;
  virtual std::uint32_t HostToNetLong(std::uint32_t value) = 0;
  virtual std::uint32_t NetToHostLong(std::uint32_t value) = 0;
  virtual int SockRecv(TIdStackSocketHandle socket, void* buffer, int length, int flags) = 0;
  virtual int SockRecvFrom(TIdStackSocketHandle socket, void* buffer, int length, int flags, std::string& ip,
                           int& port) = 0;
  // Any list may be null; each present list is reduced to its ready sockets.
  // Time-out in ms, -2 = no limit. Returns the platform result unchecked.
  virtual int SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList, TIdSocketVector* exceptList,
                         int timeout) = 0;
  virtual int SockSend(TIdStackSocketHandle socket, const void* buffer, int length, int flags) = 0;
  virtual int SockSendTo(TIdStackSocketHandle socket, const void* buffer, int length, int flags, const std::string& ip,
                         int port) = 0;
  virtual int SockSetOption(TIdStackSocketHandle socket, int level, int option, const void* value, int length) = 0;
  virtual TIdStackSocketHandle SockCreate(int family, int type, int protocol) = 0;
  virtual int SockShutdown(TIdStackSocketHandle socket, int how) = 0;
  // "Socket Error # <code>" CR LF "<text>" (the text empty for unknown codes).
  virtual std::string ErrorText(int code);
  virtual int LastErrorCode() = 0;
  virtual void SockPeerAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) = 0;
  virtual void SockLocalAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) = 0;
  virtual int SockGetOption(TIdStackSocketHandle socket, int level, int option, void* value, int* length) = 0;
  virtual std::string AddressToText(const std::uint8_t address[4]);
  // Raises EIdInvalidIPAddress for a text that is no address.
  virtual void TextToAddress(const std::string& text, std::uint8_t address[4]);

  // A connect that the caller can abandon from another thread by setting
  // `abortEvent` (see platform::WSACreateEvent); an abandoned connect fails
  // with 10038, the code of a socket closed under a pending connect.
  virtual int SockConnectAbortable(TIdStackSocketHandle socket, int family, const std::string& ip, int port,
                                   platform::HANDLE abortEvent) = 0;
  // Sends an open file's bytes from its current offset (the system's
  // zero-copy path); returns the bytes sent or -1.
  virtual long long SockTransmitFile(TIdStackSocketHandle socket, int fileDescriptor, long long count) = 0;
  // Every address of a name, both families, in the system's order, without
  // raising or recording anything: empty with the library's error code in
  // `error` when there is none. Any thread may call it.
  virtual std::vector<std::string> LookUpAddresses(const std::string& host, int& error) = 0;
  // Blocking (true) or non-blocking mode; the platform result.
  virtual int SockSetBlocking(TIdStackSocketHandle socket, bool blocking) = 0;

  // False when result is not -1. Otherwise records LastErrorCode in
  // RecordedError and answers true for a code in `ignored`, raising
  // EIdSocketError for any other.
  bool CheckResult(long long result, std::initializer_list<int> ignored = {});
  [[noreturn]] void RaiseErrorCode(int code);
  // What CheckResult does with a failure whose code is already known.
  [[noreturn]] void RecordAndRaise(int code);
  // A TCP/IP socket of the given type; raises EIdInvalidSocket.
  TIdStackSocketHandle OpenSocket(int type, int protocol, int family = Id_PF_INET);
  // Dotted address of a name or address text; "LOCALHOST" in any case is
  // 127.0.0.1 without a look-up.
  std::string ResolveToAddress(const std::string& host);
  bool IsAddressText(const std::string& text);
  // An IPv6 address text, with or without brackets ("::1", "[2001:db8::1]").
  static bool IsIPv6AddressText(const std::string& text);
  // The canonical form of an IPv6 address text; the text itself otherwise.
  static std::string CanonicalIPv6Text(const std::string& text);
  // An address text of either family.
  bool IsIPAddressText(const std::string& text) { return IsAddressText(text) || IsIPv6AddressText(text); }
  // Id_PF_INET6 for an IPv6 address text, Id_PF_INET for anything else.
  static int FamilyOfAddress(const std::string& text) { return IsIPv6AddressText(text) ? Id_PF_INET6 : Id_PF_INET; }
  // The addresses a connect to `host` tries, the first to try first:
  // "LOCALHOST" in any case 127.0.0.1 then ::1, an address text itself (IPv6
  // in canonical form), a name every one of its addresses in
  // platform::AttemptOrder (the families taking turns, the system's
  // preferred one first). Raises EIdSocketError (11001 "Host not found."
  // for an unknown name).
  std::vector<std::string> ResolveToAddresses(const std::string& host);
  TIdIPAddressType AddressTextKind(const std::string& text);
  // Parses an address text into its four bytes (network order: the first
  // number of the text is the first byte), the kind and the address class
  // (1 to 5 for dotted texts, 0 otherwise). Bytes are written only when the
  // text is valid; kind and class always.
  static bool ParseAddressText(const std::string& text, std::uint8_t* bytes = nullptr, TIdIPAddressType* kind = nullptr,
                               int* addressClass = nullptr);
  // The 32-bit address (network order) of an address text; raises EIdInvalidIPAddress.
  std::uint32_t TextToAddressValue(const std::string& text);

  int RecordedError() const { return recorded_error_; }

 protected:
  std::atomic<int> recorded_error_{0};  // read and written by the connect thread too
  std::unique_ptr<TStringList> local_addresses_;
};

class TIdStackWindows : public TIdStack {
 public:
  // Starts the sockets library (version 2.2) the first time a stack is made
  // in the process; raises EIdStackInitializationFailed when that fails.
  TIdStackWindows();

  void RefreshLocalAddresses() override;
  TIdStackSocketHandle SockAccept(TIdStackSocketHandle socket, std::string& ip, int& port) override;
  int SockBind(TIdStackSocketHandle socket, int family, const std::string& ip, int port) override;
  int SockClose(TIdStackSocketHandle socket) override;
  int SockConnect(TIdStackSocketHandle socket, int family, const std::string& ip, int port) override;
  std::string HostByName(const std::string& host) override;
  std::string LookUpHost(const std::string& host, int& error) override;
  std::string LocalHostName() override;
  std::string HostByAddress(const std::string& address) override;
  int ServicePort(const std::string& service) override;
  std::unique_ptr<TStringList> ServiceNames(int port) override;
  std::uint16_t HostToNetShort(std::uint16_t value) override;
  int SockListen(TIdStackSocketHandle socket, int backlog) override;
  std::uint16_t NetToHostShort(std::uint16_t value) override;
  std::uint32_t HostToNetLong(std::uint32_t value) override;
  std::uint32_t NetToHostLong(std::uint32_t value) override;
  int SockRecv(TIdStackSocketHandle socket, void* buffer, int length, int flags) override;
  int SockRecvFrom(TIdStackSocketHandle socket, void* buffer, int length, int flags, std::string& ip,
                   int& port) override;
  int SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList, TIdSocketVector* exceptList,
                 int timeout) override;
  int SockSend(TIdStackSocketHandle socket, const void* buffer, int length, int flags) override;
  int SockSendTo(TIdStackSocketHandle socket, const void* buffer, int length, int flags, const std::string& ip,
                 int port) override;
  int SockSetOption(TIdStackSocketHandle socket, int level, int option, const void* value, int length) override;
  TIdStackSocketHandle SockCreate(int family, int type, int protocol) override;
  int SockShutdown(TIdStackSocketHandle socket, int how) override;
  std::string ErrorText(int code) override;
  int LastErrorCode() override;
  void SockPeerAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) override;
  void SockLocalAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) override;
  int SockGetOption(TIdStackSocketHandle socket, int level, int option, void* value, int* length) override;
  int SockConnectAbortable(TIdStackSocketHandle socket, int family, const std::string& ip, int port,
                           platform::HANDLE abortEvent) override;
  long long SockTransmitFile(TIdStackSocketHandle socket, int fileDescriptor, long long count) override;
  std::vector<std::string> LookUpAddresses(const std::string& host, int& error) override;
  int SockSetBlocking(TIdStackSocketHandle socket, bool blocking) override;

 private:
  // The socket address of an address text (IPv4 as the stack parses it, or
  // IPv6); an empty text with anyWhenEmpty is the any-address of `family`.
  // Returns the layout's length.
  int MakeAddress(int family, const std::string& ip, int port, bool anyWhenEmpty, platform::sockaddr_storage* out);
};

// Up to 64 sockets in the platform's set structure. Adding a 65th, or an
// index outside 0..Count-1, raises EIdStackSetSizeExceeded.
class TIdSocketList : public TObject {
 public:
  virtual TIdStackSocketHandle Items(int index) = 0;
  virtual void Add(TIdStackSocketHandle socket) = 0;
  virtual void Remove(TIdStackSocketHandle socket) = 0;
  virtual int Count() = 0;
};

class TIdSocketListWindows : public TIdSocketList {
 public:
  TIdSocketListWindows() { platform::FD_ZERO(&set_); }
  TIdStackSocketHandle Items(int index) override;
  void Add(TIdStackSocketHandle socket) override;
  void Remove(TIdStackSocketHandle socket) override;  // the last one moves into its place
  int Count() override { return static_cast<int>(set_.fd_count); }

 private:
  platform::fd_set set_;
};

// Process-wide: the stack instance (or null), the class CreateStack makes,
// and whether the library start-up has succeeded (never cleared while the
// process runs).
extern TIdStack* GlobalStack;
using TIdStackClass = TIdStack* (*)();
extern TIdStackClass StackClass;
extern bool StartupDone;
TIdStack* CreateStack();

// The zero-copy file send: opens `path` for reading and hands it to the
// system's transmit call; returns the file's size on success, 0 otherwise.
// Null when the platform has no such call.
using TIdFastFileSend = long long (*)(TIdStackSocketHandle socket, const std::string& path);
extern TIdFastFileSend FastFileSend;

// How many times the library start-up call ran in this process (for tests).
int StackStartupCalls();
