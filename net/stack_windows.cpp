// The socket stack over the sockets library's calls (net/ws2_binding.h):
// start-up and clean-up, sockets, addresses, look-ups, the socket list.
#include "net/stack.h"

#include <atomic>
#include <cstring>

#include "framework/sysutils.h"
#include "net/exceptions.h"
#include "net/ws2_binding.h"
#include "platform/file.h"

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

}  // namespace

TIdStackClass StackClass = &NewWindowsStack;
TIdFastFileSend FastFileSend = &FileSendThroughStack;

int StackStartupCalls() { return startup_calls.load(); }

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
    if (!any) platform::ParseAddressText(CanonicalIPv6Text(ip), &a);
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

int TIdStackWindows::SockConnectAbortable(TIdStackSocketHandle socket, int family, const std::string& ip, int port,
                                          platform::HANDLE abortEvent) {
  platform::sockaddr_storage a;
  const int len = MakeAddress(family, ip, port, false, &a);
  unsigned long on = 1, off = 0;
  if (ws2::ioctlsocket::Call(socket, platform::FIONBIO, &on) != 0) return Id_SOCKET_ERROR;
  int rc = Id_SOCKET_ERROR;
  switch (platform::ConnectOrEvent(socket, &a, len, abortEvent)) {
    case 1: rc = 0; break;
    case 2:
      // Abandoned: report what a socket closed under the connect reports.
      platform::WSASetLastError(platform::WSAENOTSOCK);
      break;
    default: break;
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

int TIdStackWindows::SockListen(TIdStackSocketHandle socket, int backlog) { return ws2::listen::Call(socket, backlog); }

int TIdStackWindows::SockRecv(TIdStackSocketHandle socket, void* buffer, int length, int flags) {
  return ws2::recv::Call(socket, buffer, length, flags);
}

int TIdStackWindows::SockRecvFrom(TIdStackSocketHandle socket, void* buffer, int length, int flags, std::string& ip,
                                  int& port) {
  platform::sockaddr_in a{};
  int len = sizeof a;
  int n = ws2::recvfrom::Call(socket, buffer, length, flags, &a, &len);
  std::uint8_t b[4];
  std::memcpy(b, &a.sin_addr, 4);
  ip = AddressToText(b);
  port = ws2::ntohs::Call(a.sin_port);
  return n;
}

int TIdStackWindows::SockSelect(TIdSocketVector* readList, TIdSocketVector* writeList, TIdSocketVector* exceptList,
                                int timeout) {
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

int TIdStackWindows::SockSetOption(TIdStackSocketHandle socket, int level, int option, const void* value, int length) {
  return ws2::setsockopt::Call(socket, level, option, value, length);
}

int TIdStackWindows::SockGetOption(TIdStackSocketHandle socket, int level, int option, void* value, int* length) {
  return ws2::getsockopt::Call(socket, level, option, value, length);
}

TIdStackSocketHandle TIdStackWindows::SockCreate(int family, int type, int protocol) {
  return ws2::socket::Call(family, type, protocol);
}

int TIdStackWindows::SockShutdown(TIdStackSocketHandle socket, int how) { return ws2::shutdown::Call(socket, how); }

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
