#include "net/stack.h"

#include <atomic>
#include <cstring>

#include "coders/date_text.h"
#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "net/ws2_binding.h"
#include "platform/connection_attempts.h"
#include "platform/file.h"

TIdStack* GlobalStack = nullptr;
bool StartupDone = false;

namespace {

std::atomic<int> startup_calls{0};

TIdStack* NewWindowsStack() { return new TIdStackWindows(); }

long long FileSendThroughStack(TIdStackSocketHandle socket, const std::string& path);

// Program end: the library clean-up once if the start-up ran, then the
// binding table goes back to its resolvers.
struct LibraryShutdown {
  ~LibraryShutdown() {
    if (StartupDone) {
      try {
        ws2::WSACleanup::Call();
      } catch (...) {
      }
    }
    ws2::Unload();
  }
} library_shutdown;

struct ErrorEntry {
  int code;
  const char* text;
};
// The transport's own words for the socket errors ("Socket Error # 10061\r\n
// Connection refused."), which its messages and error boxes show. The HTTP
// component (http/powersock.cpp) has a table of its own for the same
// numbers on purpose: its words differ ("Connection refused", "Access" vs
// "Permission denied", no full stop) and reach its OnSocketError handlers
// as "10061:Connection refused", so one shared table would change what one
// of the two reports.
const ErrorEntry error_table[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
};

// A part of an address text as a number; -1 when it is no integer.
long long PartValue(const std::string& part) {
  try {
    return SignedOrHexToInt64(part);
  } catch (const EConvertError&) {
    return -1;
  }
}
bool IsByte(long long v) { return v >= 0 && v <= 255; }

}  // namespace

TIdStackClass StackClass = &NewWindowsStack;
TIdFastFileSend FastFileSend = &FileSendThroughStack;

TIdStack* CreateStack() { return StackClass(); }

int StackStartupCalls() { return startup_calls.load(); }

// ---- TIdStack ----------------------------------------------------------

std::string TIdStack::LocalAddress() {
  TStringList* list = LocalAddresses();
  return list->Count() > 0 ? list->Strings(0) : std::string();
}

TStringList* TIdStack::LocalAddresses() {
  if (!local_addresses_) {
    local_addresses_ = std::make_unique<TStringList>();
    RefreshLocalAddresses();
  }
  return local_addresses_.get();
}

std::string TIdStack::ErrorText(int code) {
  const char* text = "";
  for (const ErrorEntry& e : error_table)
    if (e.code == code) text = e.text;
  return Format("Socket Error # %d\r\n%s", code, text);
}

std::string TIdStack::AddressToText(const std::uint8_t address[4]) {
  return Format("%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
}

void TIdStack::TextToAddress(const std::string& text, std::uint8_t address[4]) {
  if (!ParseAddressText(text, address)) throw EIdInvalidIPAddress::ForText(text);
}

bool TIdStack::CheckResult(long long result, std::initializer_list<int> ignored) {
  if (result != Id_SOCKET_ERROR) return false;
  recorded_error_ = LastErrorCode();
  for (int code : ignored)
    if (code == recorded_error_) return true;
  RaiseErrorCode(recorded_error_);
}

void TIdStack::RaiseErrorCode(int code) { throw EIdSocketError(code, ErrorText(code)); }

void TIdStack::RecordAndRaise(int code) {
  recorded_error_ = code;
  RaiseErrorCode(code);
}

TIdStackSocketHandle TIdStack::OpenSocket(int type, int protocol, int family) {
  TIdStackSocketHandle s = SockCreate(family, type, protocol);
  if (s == Id_INVALID_SOCKET) throw EIdInvalidSocket();
  return s;
}

std::string TIdStack::ResolveToAddress(const std::string& host) {
  if (UpperCase(host) == "LOCALHOST") return "127.0.0.1";
  if (IsAddressText(host)) return host;
  return HostByName(host);
}

bool TIdStack::IsAddressText(const std::string& text) { return AddressTextKind(text) != atInvalid; }

namespace {
std::string WithoutBrackets(const std::string& text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return text;
}
}  // namespace

bool TIdStack::IsIPv6AddressText(const std::string& text) {
  std::uint8_t bytes[16];
  return platform::inet_pton(platform::AF_INET6, WithoutBrackets(text).c_str(), bytes) == 1;
}

std::string TIdStack::CanonicalIPv6Text(const std::string& text) {
  std::uint8_t bytes[16];
  if (platform::inet_pton(platform::AF_INET6, WithoutBrackets(text).c_str(), bytes) != 1) return text;
  return platform::inet_ntop(platform::AF_INET6, bytes);
}

std::vector<std::string> TIdStack::ResolveToAddresses(const std::string& host) {
  if (UpperCase(host) == "LOCALHOST") return {"127.0.0.1", "::1"};
  if (IsAddressText(host)) return {host};
  if (IsIPv6AddressText(host)) return {CanonicalIPv6Text(host)};
  int error = 0;
  const std::vector<std::string> all = LookUpAddresses(host, error);
  if (all.empty()) RecordAndRaise(error);
  return platform::AttemptOrder(all, FamilyOfAddress);
}

TIdIPAddressType TIdStack::AddressTextKind(const std::string& text) {
  TIdIPAddressType kind;
  ParseAddressText(text, nullptr, &kind);
  return kind;
}

bool TIdStack::ParseAddressText(const std::string& text, std::uint8_t* bytes, TIdIPAddressType* kind,
                                int* addressClass) {
  std::string rest = text;
  std::string p1 = ExtractUpTo(rest, ".");
  std::string p2 = ExtractUpTo(rest, ".");
  std::string p3 = ExtractUpTo(rest, ".");
  const std::string& r = rest;
  std::uint8_t b[4] = {};
  TIdIPAddressType k = atInvalid;
  int cls = 0;
  if (p2.empty()) {
    long long v = PartValue(p1);
    if (v >= 0 && v <= 4294967295LL) {
      b[0] = static_cast<std::uint8_t>(v >> 24);
      b[1] = static_cast<std::uint8_t>(v >> 16);
      b[2] = static_cast<std::uint8_t>(v >> 8);
      b[3] = static_cast<std::uint8_t>(v);
      k = atNumeric;
    }
  } else if (p3.empty()) {
    long long v1 = PartValue(p1), v2 = PartValue(p2);
    if (IsByte(v1) && v2 >= 0 && v2 <= 16777215) {
      b[0] = static_cast<std::uint8_t>(v1);
      b[1] = static_cast<std::uint8_t>(v2 >> 16);
      b[2] = static_cast<std::uint8_t>(v2 >> 8);
      b[3] = static_cast<std::uint8_t>(v2);
      k = atDotted;
      cls = 1;
    }
  } else if (r.empty()) {
    long long v1 = PartValue(p1), v2 = PartValue(p2), v3 = PartValue(p3);
    if (IsByte(v1) && IsByte(v2) && v3 >= 0 && v3 <= 65535) {
      b[0] = static_cast<std::uint8_t>(v1);
      b[1] = static_cast<std::uint8_t>(v2);
      b[2] = static_cast<std::uint8_t>(v3 >> 8);
      b[3] = static_cast<std::uint8_t>(v3);
      k = atDotted;
      cls = 2;
    }
  } else {
    long long v1 = PartValue(p1), v2 = PartValue(p2), v3 = PartValue(p3), v4 = PartValue(r);
    if (IsByte(v1) && IsByte(v2) && IsByte(v3) && IsByte(v4)) {
      b[0] = static_cast<std::uint8_t>(v1);
      b[1] = static_cast<std::uint8_t>(v2);
      b[2] = static_cast<std::uint8_t>(v3);
      b[3] = static_cast<std::uint8_t>(v4);
      k = atDotted;
      cls = v1 < 128 ? 1 : v1 < 192 ? 2 : v1 < 224 ? 3 : v1 < 240 ? 4 : 5;
    }
  }
  if (kind) *kind = k;
  if (addressClass) *addressClass = cls;
  if (k == atInvalid) return false;
  if (bytes) std::memcpy(bytes, b, 4);
  return true;
}

std::uint32_t TIdStack::TextToAddressValue(const std::string& text) {
  std::uint8_t b[4];
  TextToAddress(text, b);
  std::uint32_t v;
  std::memcpy(&v, b, 4);  // the bytes are already in network order
  return v;
}

// ---- TIdStackWindows ---------------------------------------------------

TIdStackWindows::TIdStackWindows() {
  if (!StartupDone) {
    platform::WSAData data{};
    ++startup_calls;
    if (ws2::Startup(0x0202, &data) != 0) throw EIdStackInitializationFailed();
    StartupDone = true;
  }
}

int TIdStackWindows::MakeAddress(int family, const std::string& ip, int port, bool anyWhenEmpty,
                                 platform::sockaddr_storage* out) {
  const bool any = anyWhenEmpty && ip.empty();
  if ((any && family == Id_PF_INET6) || (!any && IsIPv6AddressText(ip))) {
    platform::SocketAddress a;
    a.family = platform::AF_INET6;  // all zero bytes: the any-address
    if (!any) platform::ParseAddressText(WithoutBrackets(ip), &a);
    a.port = static_cast<std::uint16_t>(port);
    return platform::ToSockaddr(a, out);
  }
  platform::sockaddr_in a{};
  a.sin_family = static_cast<std::uint16_t>(family == Id_PF_INET6 ? Id_PF_INET : family);
  a.sin_addr = any ? platform::INADDR_ANY : TextToAddressValue(ip);
  a.sin_port = ws2::htons::Call(static_cast<std::uint16_t>(port));
  *out = platform::sockaddr_storage{};
  std::memcpy(static_cast<void*>(out), &a, sizeof a);
  return sizeof a;
}

void TIdStackWindows::RefreshLocalAddresses() {
  if (!local_addresses_) local_addresses_ = std::make_unique<TStringList>();
  local_addresses_->Clear();
  platform::HostEntry entry;
  std::string name = LocalHostName();
  if (!ws2::gethostbyname::Call(name.c_str(), &entry)) CheckResult(Id_SOCKET_ERROR);
  for (std::uint32_t a : entry.addresses) {
    std::uint8_t b[4];
    std::memcpy(b, &a, 4);
    local_addresses_->Add(AddressToText(b));
  }
}

namespace {
// Family, address text and port of a socket address of either family.
void SplitAddress(TIdStack& stack, const platform::sockaddr_storage& a, int length, int& family, std::string& ip,
                  int& port) {
  platform::SocketAddress value;
  if (platform::AddressFamily(&a) == platform::AF_INET6 && platform::FromSockaddr(&a, length, &value)) {
    family = Id_PF_INET6;
    ip = platform::AddressText(value);
    port = value.port;
    return;
  }
  platform::sockaddr_in in;
  std::memcpy(&in, &a, sizeof in);
  family = in.sin_family;
  std::uint8_t b[4];
  std::memcpy(b, &in.sin_addr, 4);
  ip = stack.AddressToText(b);
  port = ws2::ntohs::Call(in.sin_port);
}
}  // namespace

TIdStackSocketHandle TIdStackWindows::SockAccept(TIdStackSocketHandle socket, std::string& ip, int& port) {
  platform::sockaddr_storage a{};
  int len = sizeof a;
  TIdStackSocketHandle s = ws2::accept::Call(socket, &a, &len);
  int family;
  SplitAddress(*this, a, len, family, ip, port);
  return s;
}

int TIdStackWindows::SockBind(TIdStackSocketHandle socket, int family, const std::string& ip, int port) {
  platform::sockaddr_storage a;
  const int len = MakeAddress(family, ip, port, true, &a);
  return ws2::bind::Call(socket, &a, len);
}

int TIdStackWindows::SockClose(TIdStackSocketHandle socket) { return ws2::closesocket::Call(socket); }

int TIdStackWindows::SockConnect(TIdStackSocketHandle socket, int family, const std::string& ip, int port) {
  platform::sockaddr_storage a;
  const int len = MakeAddress(family, ip, port, false, &a);
  return ws2::connect::Call(socket, &a, len);
}

int TIdStackWindows::SockConnectAbortable(TIdStackSocketHandle socket, int family, const std::string& ip,
                                          int port, platform::HANDLE abortEvent) {
  platform::sockaddr_storage a;
  const int len = MakeAddress(family, ip, port, false, &a);
  unsigned long on = 1, off = 0;
  if (ws2::ioctlsocket::Call(socket, platform::FIONBIO, &on) != 0) return Id_SOCKET_ERROR;
  int rc = Id_SOCKET_ERROR;
  switch (platform::ConnectOrEvent(socket, &a, len, abortEvent)) {
    case 1:
      rc = 0;
      break;
    case 2:
      // Abandoned: report what a socket closed under the connect reports.
      platform::WSASetLastError(platform::WSAENOTSOCK);
      break;
    default:
      break;
  }
  int saved = ws2::WSAGetLastError::Call();
  ws2::ioctlsocket::Call(socket, platform::FIONBIO, &off);
  platform::WSASetLastError(saved);
  return rc;
}

std::string TIdStackWindows::HostByName(const std::string& host) {
  int error = 0;
  std::string address = LookUpHost(host, error);
  if (address.empty()) RecordAndRaise(error);
  return address;
}

std::string TIdStackWindows::LookUpHost(const std::string& host, int& error) {
  platform::HostEntry entry;
  if (!ws2::gethostbyname::Call(host.c_str(), &entry) || entry.addresses.empty()) {
    error = ws2::WSAGetLastError::Call();
    return std::string();
  }
  std::uint8_t b[4];
  std::memcpy(b, &entry.addresses[0], 4);
  return AddressToText(b);
}

std::vector<std::string> TIdStackWindows::LookUpAddresses(const std::string& host, int& error) {
  std::vector<platform::SocketAddress> found;
  if (!platform::ResolveHost(host, &found)) {
    error = platform::WSAGetLastError();
    // Where the answer carries no reason (seen under Wine), the IPv4
    // look-up's is given, and its address should it find one.
    if (error == 0) {
      std::string address = LookUpHost(host, error);
      if (!address.empty()) return {address};
    }
    return {};
  }
  std::vector<std::string> texts;
  for (const platform::SocketAddress& a : found) {
    if (a.family == platform::AF_INET) {
      texts.push_back(AddressToText(a.bytes));
    } else {
      texts.push_back(platform::AddressText(a));
    }
  }
  return texts;
}

int TIdStackWindows::SockSetBlocking(TIdStackSocketHandle socket, bool blocking) {
  unsigned long nonBlocking = blocking ? 0 : 1;
  return ws2::ioctlsocket::Call(socket, platform::FIONBIO, &nonBlocking);
}

std::string TIdStackWindows::LocalHostName() {
  char buf[250] = {};
  ws2::gethostname::Call(buf, sizeof buf - 1);  // a failure leaves the name empty
  return std::string(buf, strnlen(buf, sizeof buf));
}

std::string TIdStackWindows::HostByAddress(const std::string& address) {
  platform::HostEntry entry;
  std::uint32_t a = ws2::inet_addr::Call(address.c_str());
  if (!ws2::gethostbyaddr::Call(a, &entry)) CheckResult(Id_SOCKET_ERROR);
  return entry.name;
}

int TIdStackWindows::ServicePort(const std::string& service) {
  int port = ws2::getservbyname::Call(service.c_str(), nullptr);
  if (port >= 0) return port;
  try {
    return StrToInt(service);
  } catch (const EConvertError&) {
    throw EIdInvalidServiceName::ForService(service);
  }
}

std::unique_ptr<TStringList> TIdStackWindows::ServiceNames(int port) {
  auto list = std::make_unique<TStringList>();
  for (const std::string& name : ws2::getservbyport::Call(port, nullptr)) list->Add(name);
  return list;
}

std::uint16_t TIdStackWindows::HostToNetShort(std::uint16_t v) { return ws2::htons::Call(v); }
std::uint16_t TIdStackWindows::NetToHostShort(std::uint16_t v) { return ws2::ntohs::Call(v); }
std::uint32_t TIdStackWindows::HostToNetLong(std::uint32_t v) { return ws2::htonl::Call(v); }
std::uint32_t TIdStackWindows::NetToHostLong(std::uint32_t v) { return ws2::ntohl::Call(v); }

int TIdStackWindows::SockListen(TIdStackSocketHandle socket, int backlog) {
  return ws2::listen::Call(socket, backlog);
}

int TIdStackWindows::SockRecv(TIdStackSocketHandle socket, void* buffer, int length, int flags) {
  return ws2::recv::Call(socket, buffer, length, flags);
}

int TIdStackWindows::SockRecvFrom(TIdStackSocketHandle socket, void* buffer, int length, int flags,
                                  std::string& ip, int& port) {
  platform::sockaddr_in a{};
  int len = sizeof a;
  int n = ws2::recvfrom::Call(socket, buffer, length, flags, &a, &len);
  std::uint8_t b[4];
  std::memcpy(b, &a.sin_addr, 4);
  ip = AddressToText(b);
  port = ws2::ntohs::Call(a.sin_port);
  return n;
}

int TIdStackWindows::SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList,
                                TIdSocketVector* exceptList, int timeout) {
  platform::fd_set sets[3];
  TIdSocketVector* lists[3] = {readList, writeList, exceptList};
  for (int i = 0; i < 3; ++i) {
    platform::FD_ZERO(&sets[i]);
    if (lists[i] == nullptr) continue;
    if (lists[i]->size() > platform::FD_SETSIZE) throw EIdStackSetSizeExceeded();
    for (TIdStackSocketHandle s : *lists[i]) platform::FD_SET(s, &sets[i]);
  }
  platform::timeval tv{timeout / 1000, (timeout % 1000) * 1000};
  int rc = ws2::select::Call(0, readList ? &sets[0] : nullptr, writeList ? &sets[1] : nullptr,
                             exceptList ? &sets[2] : nullptr, timeout == kTimeoutNone ? nullptr : &tv);
  for (int i = 0; i < 3; ++i) {
    if (lists[i] == nullptr) continue;
    lists[i]->assign(sets[i].fd_array, sets[i].fd_array + sets[i].fd_count);
  }
  return rc;
}

int TIdStackWindows::SockSend(TIdStackSocketHandle socket, const void* buffer, int length, int flags) {
  return ws2::send::Call(socket, buffer, length, flags);
}

int TIdStackWindows::SockSendTo(TIdStackSocketHandle socket, const void* buffer, int length, int flags,
                                const std::string& ip, int port) {
  platform::sockaddr_storage a;
  const int len = MakeAddress(Id_PF_INET, ip, port, false, &a);
  return ws2::sendto::Call(socket, buffer, length, flags, reinterpret_cast<const platform::sockaddr_in*>(&a), len);
}

int TIdStackWindows::SockSetOption(TIdStackSocketHandle socket, int level, int option, const void* value,
                                   int length) {
  return ws2::setsockopt::Call(socket, level, option, value, length);
}

int TIdStackWindows::SockGetOption(TIdStackSocketHandle socket, int level, int option, void* value,
                                   int* length) {
  return ws2::getsockopt::Call(socket, level, option, value, length);
}

TIdStackSocketHandle TIdStackWindows::SockCreate(int family, int type, int protocol) {
  return ws2::socket::Call(family, type, protocol);
}

int TIdStackWindows::SockShutdown(TIdStackSocketHandle socket, int how) {
  return ws2::shutdown::Call(socket, how);
}

std::string TIdStackWindows::ErrorText(int code) {
  if (code == platform::WSAHOST_NOT_FOUND) return Format("Socket Error # %d\r\n%s", code, "Host not found.");
  return TIdStack::ErrorText(code);
}

int TIdStackWindows::LastErrorCode() { return ws2::WSAGetLastError::Call(); }

void TIdStackWindows::SockPeerAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) {
  platform::sockaddr_storage a{};
  int len = sizeof a;
  CheckResult(ws2::getpeername::Call(socket, &a, &len));
  SplitAddress(*this, a, len, family, ip, port);
}

void TIdStackWindows::SockLocalAddress(TIdStackSocketHandle socket, int& family, std::string& ip, int& port) {
  platform::sockaddr_storage a{};
  int len = sizeof a;
  CheckResult(ws2::getsockname::Call(socket, &a, &len));
  SplitAddress(*this, a, len, family, ip, port);
}

long long TIdStackWindows::SockTransmitFile(TIdStackSocketHandle socket, int fileDescriptor, long long count) {
  return ws2::TransmitFile::Call(socket, fileDescriptor, count);
}

namespace {

long long FileSendThroughStack(TIdStackSocketHandle socket, const std::string& path) {
  if (GlobalStack == nullptr) return 0;
  int fd = platform::OpenFile(path, platform::FileAccess::Read);
  if (fd < 0) return 0;
  long long size = platform::SeekFile(fd, 0, 2);
  platform::SeekFile(fd, 0, 0);
  long long sent = 0;
  // The transmit call may hand over less than asked; go on until all is sent.
  while (size > 0 && sent < size) {
    long long n = GlobalStack->SockTransmitFile(socket, fd, size - sent);
    if (n <= 0) break;
    sent += n;
  }
  platform::CloseFile(fd);
  return (size >= 0 && sent == size) ? size : 0;
}

}  // namespace

// ---- TIdSocketListWindows ----------------------------------------------

TIdStackSocketHandle TIdSocketListWindows::Items(int index) {
  if (index < 0 || index >= Count()) throw EIdStackSetSizeExceeded();
  return set_.fd_array[index];
}

void TIdSocketListWindows::Add(TIdStackSocketHandle socket) {
  if (!platform::FD_SET(socket, &set_)) throw EIdStackSetSizeExceeded();
}

void TIdSocketListWindows::Remove(TIdStackSocketHandle socket) {
  for (unsigned i = 0; i < set_.fd_count; ++i) {
    if (set_.fd_array[i] == socket) {
      set_.fd_array[i] = set_.fd_array[set_.fd_count - 1];
      --set_.fd_count;
      return;
    }
  }
}
