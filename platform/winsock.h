// Sockets, shaped like the Windows sockets interface the network code is
// written against: the same calls, constants and error numbers. On POSIX the
// calls go straight to the system; every errno is mapped onto the Windows
// numbers in one place (winsock_posix.cpp), and WSAGetLastError returns the
// mapped number of the calling thread's last failed call. On Windows the calls
// are the system's own, reached through "WS2_32.DLL" loaded at run time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/message_queue.h"

// The C++ library pulls in the system's select header almost everywhere, and
// its FD_* macros would swallow the declarations below. It has an include
// guard, so including it here first and removing its macros holds for the
// rest of the translation unit.
#if defined(__unix__)
#include <sys/select.h>
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_ISSET
#undef FD_CLR
#endif

namespace platform {

using SOCKET = std::intptr_t;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// Windows socket error numbers.
enum : int {
  WSABASEERR = 10000,
  WSAEINTR = 10004,
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEFAULT = 10014,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAEALREADY = 10037,
  WSAENOTSOCK = 10038,
  WSAEDESTADDRREQ = 10039,
  WSAEMSGSIZE = 10040,
  WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042,
  WSAEPROTONOSUPPORT = 10043,
  WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046,
  WSAEAFNOSUPPORT = 10047,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050,
  WSAENETUNREACH = 10051,
  WSAENETRESET = 10052,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAENOBUFS = 10055,
  WSAEISCONN = 10056,
  WSAENOTCONN = 10057,
  WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063,
  WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065,
  WSAENOTEMPTY = 10066,
  WSAEPROCLIM = 10067,
  WSAEUSERS = 10068,
  WSAEDQUOT = 10069,
  WSAESTALE = 10070,
  WSAEREMOTE = 10071,
  WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092,
  WSANOTINITIALISED = 10093,
  WSAEDISCON = 10101,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
};

constexpr int AF_UNSPEC = 0, AF_INET = 2, AF_INET6 = 23;
constexpr int SOCK_STREAM = 1, SOCK_DGRAM = 2;
constexpr int IPPROTO_IP = 0, IPPROTO_TCP = 6, IPPROTO_UDP = 17;
constexpr int SOL_SOCKET = 0xffff;
constexpr int SO_DEBUG = 0x0001, SO_REUSEADDR = 0x0004, SO_KEEPALIVE = 0x0008, SO_DONTROUTE = 0x0010,
              SO_BROADCAST = 0x0020, SO_LINGER = 0x0080, SO_OOBINLINE = 0x0100, SO_SNDBUF = 0x1001, SO_RCVBUF = 0x1002,
              SO_SNDTIMEO = 0x1005, SO_RCVTIMEO = 0x1006, SO_ERROR = 0x1007, SO_TYPE = 0x1008;
constexpr int TCP_NODELAY = 0x0001;
constexpr int MSG_OOB = 0x1, MSG_PEEK = 0x2;
constexpr int SD_RECEIVE = 0, SD_SEND = 1, SD_BOTH = 2;
constexpr long FIONREAD = 0x4004667F;
constexpr long FIONBIO = static_cast<long>(0x8004667E);
constexpr std::uint32_t INADDR_ANY = 0, INADDR_NONE = 0xffffffffu;

// What the address-taking calls take: any of the layouts below, passed with
// its length as the system calls take it. Each starts with its 16-bit family
// (AF_INET or AF_INET6, the Windows numbers; POSIX translates AF_INET6).
struct sockaddr {};

// Same layout as the system's IPv4 socket address (16 bytes, network order).
struct sockaddr_in : sockaddr {
  std::uint16_t sin_family;
  std::uint16_t sin_port;
  std::uint32_t sin_addr;
  char sin_zero[8];
};
static_assert(sizeof(sockaddr_in) == 16);

// Same layout as the system's IPv6 socket address (28 bytes, network order).
struct sockaddr_in6 : sockaddr {
  std::uint16_t sin6_family;
  std::uint16_t sin6_port;
  std::uint32_t sin6_flowinfo;
  std::uint8_t sin6_addr[16];
  std::uint32_t sin6_scope_id;  // the interface of a link-local address
};
static_assert(sizeof(sockaddr_in6) == 28);

// Room for an address of any family (as the system's, 128 bytes).
struct alignas(8) sockaddr_storage : sockaddr {
  std::uint16_t ss_family;
  char ss_data[126];
};
static_assert(sizeof(sockaddr_storage) == 128);

// The family of any of the layouts above.
int AddressFamily(const sockaddr* addr);

// One socket address of either family as a plain value, for the layers above.
struct SocketAddress {
  int family = AF_UNSPEC;       // AF_INET or AF_INET6
  std::uint8_t bytes[16] = {};  // network order; IPv4 uses the first four
  std::uint16_t port = 0;       // host order
  std::uint32_t scope_id = 0;   // IPv6 interface index, 0 for none

  bool IsIPv6() const { return family == AF_INET6; }
  bool operator==(const SocketAddress&) const = default;
};
// Fills `out` with the system layout of `a`; returns its length (16 or 28),
// 0 for an address of no family.
int ToSockaddr(const SocketAddress& a, sockaddr_storage* out);
// Reads an AF_INET or AF_INET6 layout of `len` bytes; false for anything else.
bool FromSockaddr(const sockaddr* addr, int len, SocketAddress* out);

// Address texts of both families, strict: "192.0.2.1" (a dotted quad) or an
// IPv6 text such as "2001:db8::1" or "::ffff:192.0.2.1" (no brackets, no
// zone, no port). inet_pton writes 4 or 16 bytes and answers 1, or 0 for a
// text that is no address of `family`. inet_ntop writes IPv6 in the
// canonical short form (RFC 5952: lower case, the longest run of two or more
// zero groups as "::", the first of equal runs; IPv4-mapped as
// "::ffff:a.b.c.d"); empty for an unknown family. Same on every system.
int inet_pton(int family, const char* text, void* out);
std::string inet_ntop(int family, const void* addr);
// Either family: true and `out` (port 0) for an address text.
bool ParseAddressText(const std::string& text, SocketAddress* out);
std::string AddressText(const SocketAddress& a);

struct linger_opt {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};

// select() sets hold at most this many sockets, as on Windows.
constexpr unsigned FD_SETSIZE = 64;
struct fd_set {
  unsigned fd_count;
  SOCKET fd_array[FD_SETSIZE];
};
struct timeval {
  long tv_sec;
  long tv_usec;
};
void FD_ZERO(fd_set* set);
bool FD_SET(SOCKET s, fd_set* set);  // false when the set is full
bool FD_ISSET(SOCKET s, const fd_set* set);

struct WSAData {
  std::uint16_t wVersion;
  std::uint16_t wHighVersion;
  std::string szDescription;
  std::string szSystemStatus;
  std::uint16_t iMaxSockets;
  std::uint16_t iMaxUdpDg;
};

// Start-up and clean-up. Until WSAStartup has succeeded (and after the last
// WSACleanup) the calls below fail with WSANOTINITIALISED where Windows would.
int WSAStartup(std::uint16_t versionRequested, WSAData* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int err);

SOCKET socket(int family, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* addr, int len);
int connect(SOCKET s, const sockaddr* addr, int len);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* len);
int send(SOCKET s, const void* buf, int len, int flags);  // never raises SIGPIPE
int recv(SOCKET s, void* buf, int len, int flags);
// Whether a receive whose SO_RCVTIMEO ran out leaves the connection usable
// (POSIX: it fails with "would block" and nothing is lost; on Windows the
// connection's state is then undefined).
#ifdef _WIN32
constexpr bool kRecvTimeoutKeepsConnection = false;
#else
constexpr bool kRecvTimeoutKeepsConnection = true;
#endif
int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr_in* to, int tolen);
int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr_in* from, int* fromlen);
int shutdown(SOCKET s, int how);
int setsockopt(SOCKET s, int level, int name, const void* value, int len);
int getsockopt(SOCKET s, int level, int name, void* value, int* len);
int ioctlsocket(SOCKET s, long cmd, unsigned long* arg);
int getsockname(SOCKET s, sockaddr* addr, int* len);
int getpeername(SOCKET s, sockaddr* addr, int* len);
// timeout null: wait without limit. Returns the number of ready sockets; the
// sets are reduced to the ready ones.
int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout);

std::uint16_t htons(std::uint16_t v);
std::uint16_t ntohs(std::uint16_t v);
std::uint32_t htonl(std::uint32_t v);
std::uint32_t ntohl(std::uint32_t v);
// Dotted IPv4 text to an address in network order; INADDR_NONE for anything else.
std::uint32_t inet_addr(const char* text);
std::string inet_ntoa(std::uint32_t addrNetworkOrder);

// Host and service look-ups. Results are copied out, so the calls are safe on any thread.
struct HostEntry {
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::uint32_t> addresses;  // IPv4, network order
};
bool gethostbyname(const char* name, HostEntry* entry);  // false: WSAGetLastError tells why
bool gethostbyaddr(std::uint32_t addrNetworkOrder, HostEntry* entry);
int gethostname(char* name, int len);
// Every address of `name` for a TCP connection, both families, in the order
// the system prefers (RFC 6724; getaddrinfo, GetAddrInfoW on Windows), each
// once. A family this machine has no address of (beside loopback) is left
// out when it has one of the other (AI_ADDRCONFIG). An address text answers
// itself. False with the reason in WSAGetLastError
// (WSAHOST_NOT_FOUND, WSANO_DATA, ...). Blocking, safe on any thread.
bool ResolveHost(const std::string& name, std::vector<SocketAddress>* out);

// ResolveHost on a worker thread of its own, so that the caller can stop
// waiting (a bound, a cancel) where the system call cannot be stopped. When
// a window is given, `msg` (wParam = `tag`) is posted to it once the answer
// is ready, unless the look-up was destroyed first. Destroying it drops
// the answer; the worker ends on its own when the system answers.
class HostLookup {
 public:
  explicit HostLookup(const std::string& name, HWND window = nullptr, UINT msg = 0, WPARAM tag = 0);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // Waits at most `timeoutMs` (-1: no limit); true once answered.
  bool Wait(int timeoutMs);
  bool Done() const;
  // Once Done: 0 and the addresses, or the error number.
  int Error() const;
  std::vector<SocketAddress> Addresses() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

int getservbyname(const char* name, const char* proto);  // port in host order, -1 if unknown
// The official name, then each alias; empty if unknown.
std::vector<std::string> getservbyport(int portHostOrder, const char* proto);

// Asynchronous notices for the event-driven client (Windows sockets 1.1 style).
constexpr long FD_READ = 0x01, FD_WRITE = 0x02, FD_OOB = 0x04, FD_ACCEPT = 0x08, FD_CONNECT = 0x10, FD_CLOSE = 0x20;
inline LPARAM WSAMAKESELECTREPLY(unsigned event, unsigned error) {
  return static_cast<LPARAM>((error << 16) | (event & 0xffff));
}
inline unsigned WSAGETSELECTEVENT(LPARAM l) { return static_cast<unsigned>(l) & 0xffff; }
inline unsigned WSAGETSELECTERROR(LPARAM l) { return (static_cast<unsigned>(l) >> 16) & 0xffff; }
// Puts the socket into non-blocking mode and posts `msg` (wParam = socket,
// lParam = event | error << 16) to `window` for the chosen events.
int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events);
using HANDLE = std::intptr_t;
// Looks `name` up on a worker thread and posts `msg` (wParam = request handle,
// lParam = buffer length or error << 16) when done. The buffer receives a
// host entry whose first address is readable with HostEntryFirstAddress.
// Returns 0 when the look-up cannot be started (WSAGetLastError tells why;
// WSAEINVAL for an empty name or one over 255 characters, on every system).
HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buf, int buflen);
int WSACancelAsyncRequest(HANDLE request);
// Reads the first IPv4 address (network order) of a host entry written by
// WSAAsyncGetHostByName into `buf`; 0 when there is none.
std::uint32_t HostEntryFirstAddress(const char* buf, int buflen);

// A manual-reset wake-up event (Windows: WSACreateEvent, WSASetEvent,
// WSACloseEvent; an eventfd here). Used to abandon a pending connect from
// another thread: closing a socket does not interrupt a connect on Linux.
HANDLE WSACreateEvent();  // 0 on failure
bool WSASetEvent(HANDLE event);
bool WSACloseEvent(HANDLE event);
// Waits until `s` is ready for `events` (FD_READ, FD_WRITE or FD_CONNECT) or
// `event` is set, at most `timeoutMs` (-1: no limit). Returns 1 for the
// socket, 2 for the event, 0 on time-out, SOCKET_ERROR on failure.
// (Windows: WSAEventSelect and WSAWaitForMultipleEvents.)
int WaitSocketOrEvent(SOCKET s, long events, HANDLE event, int timeoutMs);
// Connects the non-blocking socket `s` unless `event` is set first, waiting
// without limit otherwise (the event is the caller's bound). Returns 1 when
// connected, 2 when the event came first, SOCKET_ERROR with the connect's
// own error (WSAECONNREFUSED, ...) when it failed. (Windows: the socket's
// event is selected before the connect starts, and the result read from the
// notice's own error slot.) The socket stays non-blocking.
int ConnectOrEvent(SOCKET s, const sockaddr* addr, int len, HANDLE event);

// Sends up to `count` bytes of an open file from its current offset; returns
// the bytes sent or SOCKET_ERROR. Used as a zero-copy fast path.
long long TransmitFile(SOCKET s, int fileDescriptor, long long count);

// The sockets library as a run-time binding sees it. LoadSocketLibrary loads
// it by file name and BindSocketFunction looks up one exported function by
// name, after which the call of that name above uses what was found
// (Windows: LoadLibrary and GetProcAddress; on POSIX the calls are built in,
// so the only library is "WS2_32.DLL" and its functions are the ones above).
// Both return false and leave the system's error number in *systemError.
bool LoadSocketLibrary(const char* fileName, int* systemError);
bool BindSocketFunction(const char* name, int* systemError);
void FreeSocketLibrary();
// The system's text for one of its error numbers (Windows: FormatMessage).
std::string SystemErrorText(int code);

}  // namespace platform
