// The socket calls on POSIX, and the one table that turns errno into the
// Windows socket error numbers the network code speaks.
#include "platform/posix_native.h"

#include <sys/eventfd.h>
#include <sys/sendfile.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <vector>

#include "platform/winsock.h"

#include "platform/idna.h"

namespace platform {

namespace {

// Gives the Windows-shaped socket calls by running the matching POSIX or Linux ones, translating
// numbers, time-outs and addresses on the way in and back again on the way out. A failing system
// call normally passes through FailErrno, which maps errno and stores the result in this
// per-thread variable, where WSAGetLastError reads it. WSAStartup raises a count shared by all
// threads and WSACleanup lowers it; creating a socket and looking up a host check that count
// first. Waiting is built on poll, with an eventfd as the wake-up that lets another thread end a
// pending connect.
thread_local int last_error = 0;
std::atomic<int> startup_count{0};

// Returns SOCKET_ERROR so that callers can record the number and return in one statement. A
// successful call does not reset the number, so it tells something only right after a failure.
int Fail(int err) {
  last_error = err;
  return SOCKET_ERROR;
}
// Reads errno at the moment of the call, so nothing that may change errno can come between the
// failed system call and this.
int FailErrno() { return Fail(MapErrno(errno)); }

// Tests the count without taking a share of it. Callers only have to return their own failure
// value, as the error number is already set here.
bool Started() {
  if (startup_count.load() > 0) return true;
  last_error = WSANOTINITIALISED;
  return false;
}

// Windows option numbers to the system's.
bool NativeOption(int level, int name, int& nativeLevel, int& nativeName) {
  // The level has to be translated along with the name, because the same number means different
  // things on the two systems: 4 is SO_REUSEADDR here but SO_ERROR on Linux. A name outside the
  // list gives false, which the callers turn into WSAENOPROTOOPT instead of passing an unknown
  // number on.
  if (level == SOL_SOCKET) {
    nativeLevel = native::kSolSocket;
    switch (name) {
      case SO_DEBUG: nativeName = native::kSoDebug; return true;
      case SO_REUSEADDR: nativeName = native::kSoReuseAddr; return true;
      case SO_KEEPALIVE: nativeName = native::kSoKeepAlive; return true;
      case SO_DONTROUTE: nativeName = native::kSoDontRoute; return true;
      case SO_BROADCAST: nativeName = native::kSoBroadcast; return true;
      case SO_LINGER: nativeName = native::kSoLinger; return true;
      case SO_OOBINLINE: nativeName = native::kSoOobInline; return true;
      case SO_SNDBUF: nativeName = native::kSoSndBuf; return true;
      case SO_RCVBUF: nativeName = native::kSoRcvBuf; return true;
      case SO_SNDTIMEO: nativeName = native::kSoSndTimeo; return true;
      case SO_RCVTIMEO: nativeName = native::kSoRcvTimeo; return true;
      case SO_ERROR: nativeName = native::kSoError; return true;
      case SO_TYPE: nativeName = native::kSoType; return true;
    }
    return false;
  }
  if (level == IPPROTO_TCP && name == TCP_NODELAY) {
    nativeLevel = native::kIpprotoTcp;
    nativeName = native::kTcpNoDelay;
    return true;
  }
  return false;
}

// Builds the flag word from nothing, so a flag without a translation is dropped instead of
// reaching the system with another meaning. The no-signal flag concerns sending only; the
// receiving calls mask it out again.
int NativeFlags(int flags) {
  int out = native::kMsgNoSignal;  // a send to a reset peer is an error, not a signal
  if (flags & MSG_OOB) out |= native::kMsgOob;
  if (flags & MSG_PEEK) out |= native::kMsgPeek;
  return out;
}

// Looks up IPv4 addresses only. When the look-up itself fails, `entry` is left untouched; when it
// succeeds without a usable address, `entry` has a name and empty lists and the error is
// WSANO_DATA.
bool FillHostEntry(const char* name, HostEntry* entry, int& error) {
  addrinfo hints{};
  hints.ai_family = native::kAfInet;
  // Without a socket type, getaddrinfo would list each address once for each type it supports.
  hints.ai_socktype = native::kSockStream;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(name, nullptr, &hints, &result);
  if (rc != 0) {
    error = MapLookupError(rc);
    return false;
  }
  // getaddrinfo puts the canonical name in the first result only, so the name asked for is the
  // fallback.
  entry->name = (result && result->ai_canonname) ? result->ai_canonname : name;
  entry->aliases.clear();
  entry->addresses.clear();
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != native::kAfInet) continue;
    auto* sin = reinterpret_cast<const ::sockaddr_in*>(ai->ai_addr);
    std::uint32_t a = sin->sin_addr.s_addr;
    // A linear search keeps the first of equal addresses and so preserves the order the resolver
    // gave.
    bool seen = false;
    for (std::uint32_t x : entry->addresses) seen = seen || x == a;
    if (!seen) entry->addresses.push_back(a);
  }
  ::freeaddrinfo(result);
  if (entry->addresses.empty()) {
    error = WSANO_DATA;
    return false;
  }
  return true;
}

// Our layouts to the system's: only the IPv6 family number differs.
struct NativeAddress {
  ::sockaddr_storage storage{};
  // The length handed to the system is the caller's, not the size of the storage. It stays 0 until
  // Set succeeds.
  socklen_t length = 0;
  bool Set(const sockaddr* addr, int len) {
    // The length is checked before the copy, so at most the 128 bytes of `storage` are written.
    // Callers report a refusal as WSAEFAULT without making the system call.
    if (addr == nullptr || len < 0 || len > static_cast<int>(sizeof storage)) return false;
    std::memcpy(&storage, static_cast<const void*>(addr), static_cast<std::size_t>(len));
    length = static_cast<socklen_t>(len);
    // The family is 16 bits wide, so it is looked at only when at least two bytes were given. It
    // is changed in the copy, never in the caller's address: 23 becomes the system's own number,
    // which is 10 on Linux.
    if (len >= 2 && AddressFamily(addr) == AF_INET6) storage.ss_family = native::kAfInet6;
    return true;
  }
};

// The system's answer in our layout, cut to the caller's room as the system cuts.
void CopyOut(const ::sockaddr_storage& from, socklen_t got, sockaddr* to, int* len) {
  ::sockaddr_storage copy = from;
  // Reverses the change made in NativeAddress::Set, so that an address from accept, getsockname or
  // getpeername can be passed back to connect or bind.
  if (copy.ss_family == native::kAfInet6) copy.ss_family = AF_INET6;
  // The room is read before `*len` is overwritten with the full length. A caller with room for 16
  // bytes who is given an IPv6 address gets the first 16 bytes and a length of 28, and can tell
  // from this that it was cut.
  const int room = *len;
  std::memcpy(static_cast<void*>(to), &copy, static_cast<std::size_t>(std::min<int>(room, static_cast<int>(got))));
  *len = static_cast<int>(got);
}

}  // namespace

// Several errno values may share one Windows number, so the mapping cannot be reversed. An errno
// without a case becomes WSAEINVAL, and 0 stays 0, which getsockopt needs for a socket with no
// pending error.
int MapErrno(int err) {
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A closed or invalid descriptor is reported as "not a socket", the number Windows gives for a
    // bad socket handle, not as WSAEBADF.
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same value, as on Linux, a second label would be a duplicate case
    // and would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    // A non-blocking connect under way is "would block" on Windows.
    case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    // Sending on a broken connection gives EPIPE here, as the signal is suppressed by NativeFlags;
    // callers see it as a reset.
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

// Takes the return value of getaddrinfo or getnameinfo, which has its own numbering apart from
// errno. For EAI_SYSTEM the real reason is in errno, so this has to be called right after the
// failed look-up.
int MapLookupError(int eaiCode) {
  switch (eaiCode) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_SYSTEM: return MapErrno(errno);
    default: return WSANO_RECOVERY;
  }
}

// The version has its major number in the low byte and its minor number in the high byte. A
// refusal is returned directly and neither stores a last error nor raises the count, so it needs
// no WSACleanup.
int WSAStartup(std::uint16_t versionRequested, WSAData* data) {
  std::uint8_t major = versionRequested & 0xff, minor = versionRequested >> 8;
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (data != nullptr) {
    // Answers the version asked for, capped at 2.2: 0x0101 (1.1) stays as it is, while 0x0302
    // (2.3) and 0x0003 (3.0) both become 0x0202.
    std::uint16_t version = (major > 2 || (major == 2 && minor > 2)) ? 0x0202 : versionRequested;
    data->wVersion = version;
    data->wHighVersion = 0x0202;
    data->szDescription = "POSIX sockets";
    data->szSystemStatus = "Running";
    data->iMaxSockets = 32767;
    data->iMaxUdpDg = 65467;
  }
  ++startup_count;
  return 0;
}

int WSACleanup() {
  int n = startup_count.load();
  // Lowers the count only while it is above zero. A plain decrement could take it negative when
  // two threads clean up at once; a failed exchange reloads `n`, so the test is made again on the
  // current count.
  while (n > 0 && !startup_count.compare_exchange_weak(n, n - 1)) {
  }
  if (n <= 0) return Fail(WSANOTINITIALISED);
  return 0;
}

int WSAGetLastError() { return last_error; }
void WSASetLastError(int err) { last_error = err; }

SOCKET socket(int family, int type, int protocol) {
  if (!Started()) return INVALID_SOCKET;
  // Unknown families and types go through unchanged and are left for the system to refuse.
  int nativeFamily = family == AF_INET ? native::kAfInet : family == AF_INET6 ? native::kAfInet6 : family;
  int nativeType = type == SOCK_STREAM ? native::kSockStream : type == SOCK_DGRAM ? native::kSockDgram : type;
  // Close-on-exec is set in the same call, so a program started by another thread cannot inherit
  // the descriptor in between.
  int fd = ::socket(nativeFamily, nativeType | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  return fd;
}

int closesocket(SOCKET s) {
  if (s < 0) return Fail(WSAENOTSOCK);
  if (::close(static_cast<int>(s)) != 0) return FailErrno();
  return 0;
}

int bind(SOCKET s, const sockaddr* addr, int len) {
  NativeAddress a;
  if (!a.Set(addr, len)) return Fail(WSAEFAULT);
  if (::bind(static_cast<int>(s), reinterpret_cast<const ::sockaddr*>(&a.storage), a.length) != 0) return FailErrno();
  return 0;
}

// On a non-blocking socket a connect that has only begun also returns SOCKET_ERROR, with
// WSAEWOULDBLOCK; ConnectOrEvent relies on this to know that it has to wait.
int connect(SOCKET s, const sockaddr* addr, int len) {
  NativeAddress a;
  if (!a.Set(addr, len)) return Fail(WSAEFAULT);
  if (::connect(static_cast<int>(s), reinterpret_cast<const ::sockaddr*>(&a.storage), a.length) != 0)
    return FailErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  if (::listen(static_cast<int>(s), backlog) != 0) return FailErrno();
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* len) {
  ::sockaddr_storage peer{};
  socklen_t n = sizeof peer;
  int fd = ::accept4(static_cast<int>(s), reinterpret_cast<::sockaddr*>(&peer), &n, SOCK_CLOEXEC);
  if (fd < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  // The peer address is optional: it is copied only when both the buffer and its length are given.
  if (addr != nullptr && len != nullptr) CopyOut(peer, n, addr, len);
  return fd;
}

// Starts again when a signal interrupts it before anything was sent. The result may be less than
// `len`, so the caller has to send the rest.
int send(SOCKET s, const void* buf, int len, int flags) {
  for (;;) {
    ssize_t n = ::send(static_cast<int>(s), buf, static_cast<size_t>(len), NativeFlags(flags));
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return FailErrno();
  }
}

// Returns 0 when the peer has closed its side in order, which is not an error. An interrupted wait
// is started again.
int recv(SOCKET s, void* buf, int len, int flags) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(s), buf, static_cast<size_t>(len), NativeFlags(flags) & ~native::kMsgNoSignal);
    if (n >= 0) return static_cast<int>(n);
    if (errno != EINTR) return FailErrno();
  }
}

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr_in* to, int tolen) {
  // The address goes to the system without a NativeAddress copy, since the type admits IPv4 only
  // and that family needs no translation.
  ssize_t n = ::sendto(static_cast<int>(s), buf, static_cast<size_t>(len), NativeFlags(flags),
                       reinterpret_cast<const ::sockaddr*>(to), static_cast<socklen_t>(tolen));
  return n < 0 ? FailErrno() : static_cast<int>(n);
}

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr_in* from, int* fromlen) {
  socklen_t n = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
  ssize_t r = ::recvfrom(static_cast<int>(s), buf, static_cast<size_t>(len), NativeFlags(flags) & ~native::kMsgNoSignal,
                         reinterpret_cast<::sockaddr*>(from), from ? &n : nullptr);
  if (r < 0) return FailErrno();
  if (fromlen) *fromlen = static_cast<int>(n);
  return static_cast<int>(r);
}

int shutdown(SOCKET s, int how) {
  // A value other than SD_RECEIVE or SD_SEND closes both directions.
  int native = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
  if (::shutdown(static_cast<int>(s), native) != 0) return FailErrno();
  return 0;
}

int setsockopt(SOCKET s, int level, int name, const void* value, int len) {
  int nl, nn;
  if (!NativeOption(level, name, nl, nn)) return Fail(WSAENOPROTOOPT);
  // The two fields of linger_opt are 16 bits wide while the system's are ints, so the structure is
  // rebuilt field by field rather than passed through.
  if (level == SOL_SOCKET && name == SO_LINGER) {
    if (len < static_cast<int>(sizeof(linger_opt))) return Fail(WSAEFAULT);
    auto* w = static_cast<const linger_opt*>(value);
    ::linger l{w->l_onoff, w->l_linger};
    if (::setsockopt(static_cast<int>(s), nl, nn, &l, sizeof l) != 0) return FailErrno();
    return 0;
  }
  if (level == SOL_SOCKET && (name == SO_SNDTIMEO || name == SO_RCVTIMEO)) {
    // Windows passes milliseconds as a DWORD.
    if (len < 4) return Fail(WSAEFAULT);
    // The system wants seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero stays
    // zero, which means no time-out on both systems.
    std::uint32_t ms;
    std::memcpy(&ms, value, 4);
    ::timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    if (::setsockopt(static_cast<int>(s), nl, nn, &tv, sizeof tv) != 0) return FailErrno();
    return 0;
  }
  if (::setsockopt(static_cast<int>(s), nl, nn, value, static_cast<socklen_t>(len)) != 0) return FailErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int name, void* value, int* len) {
  int nl, nn;
  if (!NativeOption(level, name, nl, nn)) return Fail(WSAENOPROTOOPT);
  // The value of this option is itself an error number, so it has to be mapped as well: a refused
  // connect is handed out as 10061, not as the system's errno.
  if (level == SOL_SOCKET && name == SO_ERROR) {
    int err = 0;
    socklen_t n = sizeof err;
    if (::getsockopt(static_cast<int>(s), nl, nn, &err, &n) != 0) return FailErrno();
    int mapped = MapErrno(err);
    if (*len < 4) return Fail(WSAEFAULT);
    std::memcpy(value, &mapped, 4);
    *len = 4;
    return 0;
  }
  socklen_t n = static_cast<socklen_t>(*len);
  if (::getsockopt(static_cast<int>(s), nl, nn, value, &n) != 0) return FailErrno();
  *len = static_cast<int>(n);
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* arg) {
  int fd = static_cast<int>(s);
  if (cmd == FIONBIO) {
    // The flags are read first and only O_NONBLOCK is changed, because F_SETFL replaces the whole
    // set of status flags.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return FailErrno();
    flags = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(fd, F_SETFL, flags) != 0) return FailErrno();
    return 0;
  }
  if (cmd == FIONREAD) {
    // The system writes an int here, while the caller's variable is an unsigned long, so the count
    // passes through a local of the right size.
    int n = 0;
    if (::ioctl(fd, native::kFionread, &n) != 0) return FailErrno();
    *arg = static_cast<unsigned long>(n);
    return 0;
  }
  return Fail(WSAEINVAL);
}

int getsockname(SOCKET s, sockaddr* addr, int* len) {
  ::sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getsockname(static_cast<int>(s), reinterpret_cast<::sockaddr*>(&a), &n) != 0) return FailErrno();
  CopyOut(a, n, addr, len);
  return 0;
}

int getpeername(SOCKET s, sockaddr* addr, int* len) {
  ::sockaddr_storage a{};
  socklen_t n = sizeof a;
  if (::getpeername(static_cast<int>(s), reinterpret_cast<::sockaddr*>(&a), &n) != 0) return FailErrno();
  CopyOut(a, n, addr, len);
  return 0;
}

// Uses poll, so descriptor numbers above the system's own select limit work too. The first
// argument is ignored, as on Windows. A socket ready in two sets counts twice in the result.
int select(int, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  std::vector<pollfd> fds;
  auto add = [&](fd_set* set, short events) {
    if (set == nullptr) return;
    for (unsigned i = 0; i < set->fd_count; ++i) fds.push_back(pollfd{static_cast<int>(set->fd_array[i]), events, 0});
  };
  // The three sets are laid end to end in this order, and the reduce calls below must follow the
  // same order, as `k` runs through the entries in step. With {5, 7} to read and {7} to write, the
  // entries are 5, 7, 7 and the write set starts at index 2.
  add(readfds, POLLIN);
  add(writefds, POLLOUT);
  add(exceptfds, POLLPRI);
  // poll counts in milliseconds, with -1 for no limit: 1 s and 500000 us give 1500, and a part
  // below one millisecond is cut off.
  int ms = timeout == nullptr ? -1 : static_cast<int>(timeout->tv_sec * 1000 + timeout->tv_usec / 1000);
  int rc;
  do {
    rc = ::poll(fds.data(), fds.size(), ms);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return FailErrno();
  size_t k = 0;
  int ready = 0;
  auto reduce = [&](fd_set* set, short want) {
    if (set == nullptr) return;
    unsigned kept = 0;
    for (unsigned i = 0; i < set->fd_count; ++i, ++k) {
      short got = fds[k].revents;
      // A hang-up or an error counts as ready for reading and writing, even though poll was not
      // asked for it, so that the caller's next recv or send picks up the end or the error. The
      // exception set reacts to POLLPRI alone.
      bool hit = (got & want) || ((want & (POLLIN | POLLOUT)) && (got & (POLLHUP | POLLERR)));
      if (got & POLLNVAL) {
        last_error = WSAENOTSOCK;
        hit = false;
      }
      // Packs the ready sockets at the front of the same array. `kept` never passes `i`, so no
      // entry is overwritten before it has been read.
      if (hit) set->fd_array[kept++] = set->fd_array[i];
    }
    set->fd_count = kept;
    ready += static_cast<int>(kept);
  };
  reduce(readfds, POLLIN);
  reduce(writefds, POLLOUT);
  reduce(exceptfds, POLLPRI);
  return ready;
}

std::string inet_ntoa(std::uint32_t addrNetworkOrder) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = addrNetworkOrder;
  return ::inet_ntop(native::kAfInet, &a, buf, sizeof buf) ? buf : "";
}

bool gethostbyname(const char* name, HostEntry* entry) {
  if (!Started()) return false;
  int error = 0;
  if (!FillHostEntry(name, entry, error)) {
    last_error = error;
    return false;
  }
  return true;
}

// NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would answer with the
// address as text. The one address in the result is the one asked for.
bool gethostbyaddr(std::uint32_t addrNetworkOrder, HostEntry* entry) {
  if (!Started()) return false;
  ::sockaddr_in sin{};
  sin.sin_family = native::kAfInet;
  sin.sin_addr.s_addr = addrNetworkOrder;
  char host[NI_MAXHOST];
  int rc = ::getnameinfo(reinterpret_cast<::sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) {
    last_error = MapLookupError(rc);
    return false;
  }
  entry->name = host;
  entry->aliases.clear();
  entry->addresses.assign(1, addrNetworkOrder);
  return true;
}

bool ResolveHost(const std::string& name, std::vector<SocketAddress>* out) {
  if (!Started()) return false;
  // Emptied before the look-up, so after a failure the caller does not find addresses of an
  // earlier one.
  out->clear();
  SocketAddress literal;
  // An address text is answered without asking the resolver, and comes before the conversion,
  // which is meant for host names.
  if (ParseAddressText(name, &literal)) {
    out->push_back(literal);
    return true;
  }
  // A name in another script is asked for as DNS holds it, by its A-label.
  std::string ascii, problem;
  if (!HostNameToAscii(name, ascii, problem)) {
    last_error = WSAHOST_NOT_FOUND;
    return false;
  }
  addrinfo hints{};
  hints.ai_family = native::kAfUnspec;
  hints.ai_socktype = native::kSockStream;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* result = nullptr;
  int rc = ::getaddrinfo(ascii.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    last_error = MapLookupError(rc);
    return false;
  }
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    ::sockaddr_storage copy{};
    // Guards the copy below, whose size comes from the resolver's result.
    if (ai->ai_addrlen > sizeof copy) continue;
    std::memcpy(&copy, ai->ai_addr, ai->ai_addrlen);
    // FromSockaddr knows the Windows family number only; without this change it would refuse the
    // IPv6 results. The change is made in a copy, which leaves the resolver's list as it was.
    if (copy.ss_family == native::kAfInet6) copy.ss_family = AF_INET6;
    SocketAddress a;
    if (!FromSockaddr(reinterpret_cast<const sockaddr*>(&copy), static_cast<int>(ai->ai_addrlen), &a)) continue;
    a.port = 0;
    // The comparison covers the scope too, so the same link-local address on two interfaces is
    // kept twice. The first of equal entries stays in its place, which keeps the system's order of
    // preference.
    bool seen = false;
    for (const SocketAddress& x : *out) seen = seen || x == a;
    if (!seen) out->push_back(a);
  }
  ::freeaddrinfo(result);
  if (out->empty()) {
    last_error = WSANO_DATA;
    return false;
  }
  return true;
}

int gethostname(char* name, int len) {
  if (::gethostname(name, static_cast<size_t>(len)) != 0) return FailErrno();
  return 0;
}

int getservbyname(const char* name, const char* proto) {
  servent result{};
  servent* found = nullptr;
  char buf[1024];
  // The reentrant form returns 0 with a null `found` for an unknown service, so both have to be
  // tested. `buf` holds the texts that `result` points to.
  if (::getservbyname_r(name, proto, &result, buf, sizeof buf, &found) != 0 || found == nullptr) return -1;
  // The port comes in network order inside an int; it is cut to 16 bits before the bytes are
  // swapped.
  return native::NetToHost16(static_cast<std::uint16_t>(found->s_port));
}

std::vector<std::string> getservbyport(int portHostOrder, const char* proto) {
  servent result{};
  servent* found = nullptr;
  char buf[4096];
  if (::getservbyport_r(native::HostToNet16(static_cast<std::uint16_t>(portHostOrder)), proto, &result, buf, sizeof buf,
                        &found) != 0 ||
      found == nullptr)
    return {};
  // The names are copied into strings because they point into `buf`, which ends with this call.
  std::vector<std::string> names{found->s_name};
  for (char** alias = found->s_aliases; alias != nullptr && *alias != nullptr; ++alias) names.emplace_back(*alias);
  return names;
}

// The handle is the descriptor plus one, and the other event functions subtract it again;
// descriptor 0 thus gives the valid handle 1. Non-blocking mode keeps WSASetEvent from ever
// waiting on a full counter.
HANDLE WSACreateEvent() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    FailErrno();
    return 0;
  }
  return fd + 1;  // 0 stays "no event"
}

bool WSASetEvent(HANDLE event) {
  if (event <= 0) return Fail(WSAEINVAL), false;
  std::uint64_t one = 1;
  // EAGAIN means that the counter is full, so the event is already set and the call has succeeded.
  // Nothing here reads the counter back, so a set event stays set.
  return ::write(static_cast<int>(event - 1), &one, sizeof one) == sizeof one || errno == EAGAIN;
}

bool WSACloseEvent(HANDLE event) {
  if (event <= 0) return false;
  return ::close(static_cast<int>(event - 1)) == 0;
}

// Only polls the event and does not consume it, so a later wait on the same event returns at once.
// A wait interrupted by a signal starts again with the full time-out.
int WaitSocketOrEvent(SOCKET s, long events, HANDLE event, int timeoutMs) {
  short want = 0;
  if (events & (FD_READ | FD_ACCEPT | FD_CLOSE)) want |= POLLIN;
  if (events & (FD_WRITE | FD_CONNECT)) want |= POLLOUT;
  pollfd fds[2] = {{static_cast<int>(s), want, 0}, {static_cast<int>(event - 1), POLLIN, 0}};
  int rc;
  do {
    // Without an event only the first entry is polled; the second then holds the descriptor -1.
    rc = ::poll(fds, event > 0 ? 2 : 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return FailErrno();
  if (rc == 0) return 0;
  // The event is tested first and wins when both are ready, so a cancel is not lost behind a busy
  // socket.
  if (event > 0 && (fds[1].revents & POLLIN)) return 2;
  return 1;
}

int ConnectOrEvent(SOCKET s, const sockaddr* addr, int len, HANDLE event) {
  // A connect to the same machine may finish at once, and then there is nothing to wait for.
  if (connect(s, addr, len) == 0) return 1;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return SOCKET_ERROR;
  const int woke = WaitSocketOrEvent(s, FD_CONNECT, event, -1);
  if (woke != 1) return woke == 2 ? 2 : SOCKET_ERROR;
  // The socket becomes writable both when the connect succeeds and when it fails; only SO_ERROR
  // tells which. getsockopt has already mapped the number, so it is stored as it is, without going
  // through MapErrno again.
  int error = 0, size = sizeof error;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return SOCKET_ERROR;
  if (error == 0) return 1;
  WSASetLastError(error);
  return SOCKET_ERROR;
}

long long TransmitFile(SOCKET s, int fileDescriptor, long long count) {
  for (;;) {
    // With a null offset the system reads from the file's own position and moves it on by the
    // bytes sent, so repeated calls continue where the last one ended. 0 means that the end of the
    // file was reached.
    ssize_t n = ::sendfile(static_cast<int>(s), fileDescriptor, nullptr, static_cast<size_t>(count));
    if (n >= 0) return n;
    if (errno != EINTR) return FailErrno();
  }
}

// The calls are built in: "loading" the library checks its name and
// "binding" a function checks that it is one of the calls above, so a name
// the system does not have fails as it would on Windows.
namespace {
// The Windows system error numbers for a missing library and a missing export; SystemErrorText has
// the matching texts.
constexpr int kModuleNotFound = 126, kProcedureNotFound = 127;
}  // namespace

bool LoadSocketLibrary(const char* fileName, int* systemError) {
  // The case of the letters is ignored, as Windows does for file names. `*systemError` is written
  // only on failure.
  if (fileName != nullptr && ::strcasecmp(fileName, "WS2_32.DLL") == 0) return true;
  if (systemError) *systemError = kModuleNotFound;
  return false;
}

bool BindSocketFunction(const char* name, int* systemError) {
  // Has to be kept in step with the calls by hand: a function missing from this list cannot be
  // bound even if it is defined above. The comparison is exact, as export names are
  // case-sensitive.
  static const char* const built_in[] = {"WSAStartup",
                                         "WSACleanup",
                                         "WSAGetLastError",
                                         "WSASetLastError",
                                         "socket",
                                         "closesocket",
                                         "bind",
                                         "connect",
                                         "listen",
                                         "accept",
                                         "send",
                                         "recv",
                                         "sendto",
                                         "recvfrom",
                                         "shutdown",
                                         "setsockopt",
                                         "getsockopt",
                                         "ioctlsocket",
                                         "getsockname",
                                         "getpeername",
                                         "select",
                                         "htons",
                                         "ntohs",
                                         "htonl",
                                         "ntohl",
                                         "inet_addr",
                                         "inet_ntoa",
                                         "gethostbyname",
                                         "gethostbyaddr",
                                         "gethostname",
                                         "getservbyname",
                                         "getservbyport",
                                         "WSAAsyncSelect",
                                         "WSAAsyncGetHostByName",
                                         "WSACancelAsyncRequest",
                                         "WSACreateEvent",
                                         "WSASetEvent",
                                         "WSACloseEvent",
                                         "TransmitFile"};
  for (const char* known : built_in)
    if (name != nullptr && std::strcmp(name, known) == 0) return true;
  if (systemError) *systemError = kProcedureNotFound;
  return false;
}

void FreeSocketLibrary() {}

// Knows only the two numbers that the loading functions above can give; other codes, socket errors
// among them, yield an empty text.
std::string SystemErrorText(int code) {
  switch (code) {
    case kModuleNotFound: return "The specified module could not be found.";
    case kProcedureNotFound: return "The specified procedure could not be found.";
    default: return std::string();
  }
}

}  // namespace platform
