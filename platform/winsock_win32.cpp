// The socket calls on Windows: the system's own, from "WS2_32.DLL" loaded at
// run time. Every call is found by name with GetProcAddress the first time it
// is used (or when the transport's binding table binds it), so the program
// starts on a system whose sockets library is missing and reports it then.
// The platform header declares the system's numbers and layouts, so values
// pass straight through; only the host entries are copied out.
#include "platform/win32_native.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/connection_attempts.h"
#include "platform/idna.h"
#include "platform/winsock.h"

namespace platform {

static_assert(AF_INET == native::kAfInet && SOCK_STREAM == native::kSockStream && SOL_SOCKET == native::kSolSocket &&
              SO_LINGER == native::kSoLinger && SO_ERROR == native::kSoError && IPPROTO_TCP == native::kIpprotoTcp &&
              TCP_NODELAY == native::kTcpNoDelay && MSG_PEEK == native::kMsgPeek);
static_assert(FIONBIO == native::kFionbio && FIONREAD == native::kFionread);
static_assert(FD_READ == native::kFdRead && FD_WRITE == native::kFdWrite && FD_CONNECT == native::kFdConnect &&
              FD_CLOSE == native::kFdClose);
static_assert(WSAECONNREFUSED == native::kWsaEConnRefused && WSANOTINITIALISED == native::kWsaNotInitialised &&
              WSAHOST_NOT_FOUND == native::kWsaHostNotFound);
static_assert(sizeof(sockaddr_in) == sizeof(::sockaddr_in) && sizeof(sockaddr_storage) == sizeof(::sockaddr_storage));
static_assert(AF_INET6 == native::kAfInet6);
static_assert(sizeof(fd_set) == sizeof(::fd_set) && FD_SETSIZE == native::kFdSetSize &&
              offsetof(fd_set, fd_array) == offsetof(::fd_set, fd_array));
static_assert(sizeof(timeval) == sizeof(::timeval) && sizeof(linger_opt) == sizeof(::linger));
static_assert(sizeof(SOCKET) == sizeof(::SOCKET) && sizeof(HANDLE) == sizeof(::HANDLE));

namespace {

std::atomic<HMODULE> library{nullptr};

HMODULE Library() {
  HMODULE h = library.load();
  if (h == nullptr) {
    HMODULE loaded = LoadLibraryA("WS2_32.DLL");
    if (loaded != nullptr && !library.compare_exchange_strong(h, loaded)) FreeLibrary(loaded);
    h = library.load();
  }
  return h;
}

// TransmitFile lives in the Microsoft extensions, not in WS2_32.DLL's export
// table; the sockets library hands it out through WSAIoctl for a socket.
LPFN_TRANSMITFILE TransmitFileFor(::SOCKET s) {
  using Ioctl = decltype(&::WSAIoctl);
  auto ioctl = reinterpret_cast<Ioctl>(reinterpret_cast<void*>(GetProcAddress(Library(), "WSAIoctl")));
  if (ioctl == nullptr) return nullptr;
  GUID id = WSAID_TRANSMITFILE;
  LPFN_TRANSMITFILE fn = nullptr;
  DWORD got = 0;
  if (ioctl(s, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &fn, sizeof fn, &got, nullptr, nullptr) != 0)
    return nullptr;
  return fn;
}

// One slot per call: the library's function, found on first use.
template <class Fn>
struct Slot {
  const char* name;
  std::atomic<Fn> fn{nullptr};
  Fn Get() {
    Fn f = fn.load(std::memory_order_acquire);
    if (f == nullptr && Library() != nullptr) {
      f = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Library(), name)));
      fn.store(f, std::memory_order_release);
    }
    return f;
  }
};

// clang-format off
#define TERVOLIN_WIN32_SOCKET_CALLS(X) \
  X(WSAStartup) X(WSACleanup) X(WSAGetLastError) X(WSASetLastError) X(socket) X(closesocket) \
  X(bind) X(connect) X(listen) X(accept) X(send) X(recv) X(sendto) X(recvfrom) X(shutdown) \
  X(setsockopt) X(getsockopt) X(ioctlsocket) X(getsockname) X(getpeername) X(select) X(inet_ntoa) \
  X(gethostbyname) X(gethostbyaddr) X(gethostname) X(getservbyname) X(getservbyport) \
  X(WSAAsyncSelect) X(WSAAsyncGetHostByName) X(WSACancelAsyncRequest) X(WSACreateEvent) \
  X(WSASetEvent) X(WSACloseEvent) X(WSAEventSelect) X(WSAWaitForMultipleEvents) \
  X(WSAEnumNetworkEvents)
// clang-format on

#define TERVOLIN_SLOT(fn) Slot<decltype(&::fn)> slot_##fn{#fn};
TERVOLIN_WIN32_SOCKET_CALLS(TERVOLIN_SLOT)
#undef TERVOLIN_SLOT

// A call whose function the library lacks fails as a call before start-up would.
#define TERVOLIN_CALL(fn, failed)      \
  auto fn##_ = slot_##fn.Get();        \
  if (fn##_ == nullptr) {              \
    no_library_error = WSASYSNOTREADY; \
    return failed;                     \
  }

thread_local int no_library_error = 0;

::HWND Native(HWND window) { return reinterpret_cast<::HWND>(window); }

void CopyHostEntry(const ::hostent* he, HostEntry* entry) {
  entry->name = he->h_name ? he->h_name : "";
  entry->aliases.clear();
  entry->addresses.clear();
  for (char** a = he->h_aliases; a && *a; ++a) entry->aliases.push_back(*a);
  if (he->h_addrtype == AF_INET && he->h_length == 4) {
    for (char** a = he->h_addr_list; a && *a; ++a) {
      std::uint32_t v;
      std::memcpy(&v, *a, 4);
      entry->addresses.push_back(v);
    }
  }
}

}  // namespace

int WSAStartup(std::uint16_t versionRequested, WSAData* data) {
  TERVOLIN_CALL(WSAStartup, WSASYSNOTREADY)
  ::WSADATA native{};
  int rc = WSAStartup_(versionRequested, &native);
  if (rc == 0 && data != nullptr) {
    data->wVersion = native.wVersion;
    data->wHighVersion = native.wHighVersion;
    data->szDescription = native.szDescription;
    data->szSystemStatus = native.szSystemStatus;
    data->iMaxSockets = native.iMaxSockets;
    data->iMaxUdpDg = native.iMaxUdpDg;
  }
  return rc;
}

int WSACleanup() {
  TERVOLIN_CALL(WSACleanup, SOCKET_ERROR)
  return WSACleanup_();
}

int WSAGetLastError() {
  auto fn = slot_WSAGetLastError.Get();
  return fn == nullptr ? no_library_error : fn();
}

void WSASetLastError(int err) {
  auto fn = slot_WSASetLastError.Get();
  if (fn != nullptr) fn(err);
  no_library_error = err;
}

SOCKET socket(int family, int type, int protocol) {
  TERVOLIN_CALL(socket, INVALID_SOCKET)
  ::SOCKET s = socket_(family, type, protocol);
  return s == native::kInvalidSocket ? INVALID_SOCKET : static_cast<SOCKET>(s);
}

int closesocket(SOCKET s) {
  TERVOLIN_CALL(closesocket, SOCKET_ERROR)
  return closesocket_(static_cast<::SOCKET>(s));
}

int bind(SOCKET s, const sockaddr* addr, int len) {
  TERVOLIN_CALL(bind, SOCKET_ERROR)
  return bind_(static_cast<::SOCKET>(s), reinterpret_cast<const ::sockaddr*>(addr), len);
}

int connect(SOCKET s, const sockaddr* addr, int len) {
  TERVOLIN_CALL(connect, SOCKET_ERROR)
  return connect_(static_cast<::SOCKET>(s), reinterpret_cast<const ::sockaddr*>(addr), len);
}

int listen(SOCKET s, int backlog) {
  TERVOLIN_CALL(listen, SOCKET_ERROR)
  return listen_(static_cast<::SOCKET>(s), backlog);
}

SOCKET accept(SOCKET s, sockaddr* addr, int* len) {
  TERVOLIN_CALL(accept, INVALID_SOCKET)
  ::SOCKET a = accept_(static_cast<::SOCKET>(s), reinterpret_cast<::sockaddr*>(addr), len);
  return a == native::kInvalidSocket ? INVALID_SOCKET : static_cast<SOCKET>(a);
}

// Windows raises no signal for a send to a reset peer: nothing to suppress.
int send(SOCKET s, const void* buf, int len, int flags) {
  TERVOLIN_CALL(send, SOCKET_ERROR)
  return send_(static_cast<::SOCKET>(s), static_cast<const char*>(buf), len, flags);
}

int recv(SOCKET s, void* buf, int len, int flags) {
  TERVOLIN_CALL(recv, SOCKET_ERROR)
  return recv_(static_cast<::SOCKET>(s), static_cast<char*>(buf), len, flags);
}

int sendto(SOCKET s, const void* buf, int len, int flags, const sockaddr_in* to, int tolen) {
  TERVOLIN_CALL(sendto, SOCKET_ERROR)
  return sendto_(static_cast<::SOCKET>(s), static_cast<const char*>(buf), len, flags,
                 reinterpret_cast<const ::sockaddr*>(to), tolen);
}

int recvfrom(SOCKET s, void* buf, int len, int flags, sockaddr_in* from, int* fromlen) {
  TERVOLIN_CALL(recvfrom, SOCKET_ERROR)
  return recvfrom_(static_cast<::SOCKET>(s), static_cast<char*>(buf), len, flags, reinterpret_cast<::sockaddr*>(from),
                   fromlen);
}

int shutdown(SOCKET s, int how) {
  TERVOLIN_CALL(shutdown, SOCKET_ERROR)
  return shutdown_(static_cast<::SOCKET>(s), how);
}

int setsockopt(SOCKET s, int level, int name, const void* value, int len) {
  TERVOLIN_CALL(setsockopt, SOCKET_ERROR)
  return setsockopt_(static_cast<::SOCKET>(s), level, name, static_cast<const char*>(value), len);
}

int getsockopt(SOCKET s, int level, int name, void* value, int* len) {
  TERVOLIN_CALL(getsockopt, SOCKET_ERROR)
  int asked = *len;
  int rc = getsockopt_(static_cast<::SOCKET>(s), level, name, static_cast<char*>(value), len);
  // Some options (TCP_NODELAY) come back as one byte; callers read an int.
  if (rc == 0 && *len == 1 && asked >= 4) {
    int widened = *static_cast<unsigned char*>(value);
    std::memcpy(value, &widened, 4);
    *len = 4;
  }
  return rc;
}

int ioctlsocket(SOCKET s, long cmd, unsigned long* arg) {
  TERVOLIN_CALL(ioctlsocket, SOCKET_ERROR)
  ::u_long value = static_cast<::u_long>(*arg);
  int rc = ioctlsocket_(static_cast<::SOCKET>(s), cmd, &value);
  *arg = value;
  return rc;
}

int getsockname(SOCKET s, sockaddr* addr, int* len) {
  TERVOLIN_CALL(getsockname, SOCKET_ERROR)
  return getsockname_(static_cast<::SOCKET>(s), reinterpret_cast<::sockaddr*>(addr), len);
}

int getpeername(SOCKET s, sockaddr* addr, int* len) {
  TERVOLIN_CALL(getpeername, SOCKET_ERROR)
  return getpeername_(static_cast<::SOCKET>(s), reinterpret_cast<::sockaddr*>(addr), len);
}

int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, const timeval* timeout) {
  TERVOLIN_CALL(select, SOCKET_ERROR)
  return select_(nfds, reinterpret_cast<::fd_set*>(readfds), reinterpret_cast<::fd_set*>(writefds),
                 reinterpret_cast<::fd_set*>(exceptfds),
                 const_cast<::timeval*>(reinterpret_cast<const ::timeval*>(timeout)));
}

std::string inet_ntoa(std::uint32_t addrNetworkOrder) {
  TERVOLIN_CALL(inet_ntoa, std::string())
  ::in_addr a{};
  a.s_addr = addrNetworkOrder;
  const char* text = inet_ntoa_(a);
  return text ? text : "";
}

bool gethostbyname(const char* name, HostEntry* entry) {
  TERVOLIN_CALL(gethostbyname, false)
  const ::hostent* he = gethostbyname_(name);
  if (he == nullptr) return false;
  CopyHostEntry(he, entry);
  if (entry->addresses.empty()) {
    WSASetLastError(WSANO_DATA);
    return false;
  }
  return true;
}

bool gethostbyaddr(std::uint32_t addrNetworkOrder, HostEntry* entry) {
  TERVOLIN_CALL(gethostbyaddr, false)
  const ::hostent* he = gethostbyaddr_(reinterpret_cast<const char*>(&addrNetworkOrder), 4, AF_INET);
  if (he == nullptr) return false;
  CopyHostEntry(he, entry);
  if (entry->addresses.empty()) entry->addresses.assign(1, addrNetworkOrder);
  return true;
}

// GetAddrInfoW and its answer, declared here as the library exports them
// (Windows XP and later); found by name like the other calls.
namespace {
struct AddressAnswer {
  int ai_flags, ai_family, ai_socktype, ai_protocol;
  std::size_t ai_addrlen;
  wchar_t* ai_canonname;
  ::sockaddr* ai_addr;
  AddressAnswer* ai_next;
};
using GetAddrInfoWFn = int(WINAPI*)(const wchar_t*, const wchar_t*, const AddressAnswer*, AddressAnswer**);
using FreeAddrInfoWFn = void(WINAPI*)(AddressAnswer*);
constexpr int kAiAddrConfig = 0x0400;
}  // namespace

bool ResolveHost(const std::string& name, std::vector<SocketAddress>* out) {
  out->clear();
  SocketAddress literal;
  if (ParseAddressText(name, &literal)) {
    out->push_back(literal);
    return true;
  }
  HMODULE library = Library();
  auto lookup = library
                    ? reinterpret_cast<GetAddrInfoWFn>(reinterpret_cast<void*>(GetProcAddress(library, "GetAddrInfoW")))
                    : nullptr;
  auto release =
      library ? reinterpret_cast<FreeAddrInfoWFn>(reinterpret_cast<void*>(GetProcAddress(library, "FreeAddrInfoW")))
              : nullptr;
  if (lookup == nullptr || release == nullptr) {
    WSASetLastError(WSASYSNOTREADY);
    return false;
  }
  // A name in another script (UTF-8, as the TLS channel takes it too) is
  // asked for by its A-label.
  std::string ascii, problem;
  if (name.empty() || !HostNameToAscii(name, ascii, problem) || ascii.size() > kMaxHostNameLength) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  wchar_t wide[kMaxHostNameLength + 1] = {};
  if (MultiByteToWideChar(CP_ACP, 0, ascii.c_str(), -1, wide, static_cast<int>(kMaxHostNameLength + 1)) == 0) {
    WSASetLastError(WSAHOST_NOT_FOUND);
    return false;
  }
  AddressAnswer hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = kAiAddrConfig;
  AddressAnswer* result = nullptr;
  int rc = lookup(wide, nullptr, &hints, &result);
  if (rc != 0) {
    WSASetLastError(rc);  // the answer is a Windows sockets error number
    return false;
  }
  for (AddressAnswer* ai = result; ai != nullptr; ai = ai->ai_next) {
    SocketAddress a;
    if (ai->ai_addr == nullptr ||
        !FromSockaddr(reinterpret_cast<const sockaddr*>(ai->ai_addr), static_cast<int>(ai->ai_addrlen), &a))
      continue;
    a.port = 0;
    if (std::find(out->begin(), out->end(), a) == out->end()) out->push_back(a);
  }
  release(result);
  if (out->empty()) {
    WSASetLastError(WSANO_DATA);
    return false;
  }
  return true;
}

int gethostname(char* name, int len) {
  TERVOLIN_CALL(gethostname, SOCKET_ERROR)
  return gethostname_(name, len);
}

int getservbyname(const char* name, const char* proto) {
  TERVOLIN_CALL(getservbyname, -1)
  const ::servent* se = getservbyname_(name, proto);
  return se == nullptr ? -1 : ntohs(static_cast<std::uint16_t>(se->s_port));
}

std::vector<std::string> getservbyport(int portHostOrder, const char* proto) {
  TERVOLIN_CALL(getservbyport, {})
  const ::servent* se = getservbyport_(htons(static_cast<std::uint16_t>(portHostOrder)), proto);
  if (se == nullptr || se->s_name == nullptr) return {};
  std::vector<std::string> names{se->s_name};
  for (char** alias = se->s_aliases; alias != nullptr && *alias != nullptr; ++alias) names.emplace_back(*alias);
  return names;
}

int WSAAsyncSelect(SOCKET s, HWND window, UINT msg, long events) {
  TERVOLIN_CALL(WSAAsyncSelect, SOCKET_ERROR)
  return WSAAsyncSelect_(static_cast<::SOCKET>(s), Native(window), msg, events);
}

// ---- host look-ups -------------------------------------------------------------
//
// The system's look-up answers into a buffer of this layer, to a window of this
// layer; that window copies the entry into the caller's buffer and hands the
// answer on, unless the request was cancelled. So once WSACancelAsyncRequest
// returns, the caller's buffer is never written again, whatever the system does
// with a cancelled request (some never cancel and answer anyway).

namespace {

constexpr UINT kLookupAnswer = native::kWmUser + 0x7e00;

struct Lookup {
  HWND window;
  UINT msg;
  char* buffer;
  int length;
  bool canceled = false;
  char answer[MAXGETHOSTSTRUCT];
};

// Touched by the queue's thread only (the caller's and the relay's window belong to it).
std::map<::HANDLE, std::unique_ptr<Lookup>> lookups;
HWND relay = nullptr;
// Look-ups whose cancel the system took, oldest first. Windows never answers
// those, so their records would stay for ever; some systems (Wine) answer
// anyway, into the record's buffer, soon after. The records are dropped
// once this many newer cancels came after them, long after any late answer.
std::deque<std::pair<::HANDLE, const Lookup*>> canceled_lookups;
constexpr std::size_t kCanceledLookupsKept = 32;

// Copies the system's host entry (pointers into `from`) into `to`, with the
// pointers moved to `to`, as far as it fits.
int MoveHostEntry(const char* from, char* to, int length) {
  if (length < static_cast<int>(sizeof(::hostent))) return -1;
  std::memcpy(to, from, static_cast<size_t>(length));
  auto* he = reinterpret_cast<::hostent*>(to);
  const char* base = from;
  auto fix = [&](auto*& p) {
    if (p == nullptr) return;
    std::ptrdiff_t off = reinterpret_cast<const char*>(p) - base;
    if (off < 0 || off >= length) {
      p = nullptr;
      return;
    }
    p = reinterpret_cast<std::remove_reference_t<decltype(p)>>(to + off);
  };
  fix(he->h_name);
  fix(he->h_aliases);
  fix(he->h_addr_list);
  for (char** list : {he->h_aliases, he->h_addr_list}) {
    if (list == nullptr) continue;
    for (char** p = list; reinterpret_cast<char*>(p + 1) <= to + length; ++p) {
      if (*p == nullptr) break;
      fix(*p);
      if (*p == nullptr) break;
    }
  }
  return length;
}

LRESULT RelayProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != kLookupAnswer) return 0;
  auto it = lookups.find(reinterpret_cast<::HANDLE>(wParam));
  if (it == lookups.end()) return 0;
  std::unique_ptr<Lookup> request = std::move(it->second);
  lookups.erase(it);
  if (request->canceled) return 0;
  unsigned error = WSAGETSELECTERROR(lParam);
  int copied = 0;
  if (error == 0) {
    int length = std::min<int>(request->length, sizeof request->answer);
    copied = MoveHostEntry(request->answer, request->buffer, length);
    if (copied < 0) {
      error = WSAENOBUFS;
      copied = 0;
    }
  }
  PostMessage(request->window, request->msg, wParam, WSAMAKESELECTREPLY(copied, error));
  return 0;
}

}  // namespace

HANDLE WSAAsyncGetHostByName(HWND window, UINT msg, const char* name, char* buf, int buflen) {
  TERVOLIN_CALL(WSAAsyncGetHostByName, 0)
  if (relay == nullptr) relay = CreateWindowEx("TervolinLookupRelay", &RelayProc);
  if (relay == nullptr || window == nullptr || buf == nullptr || name == nullptr) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  // As on Linux, a name no name service answers for fails now. Windows would
  // take an empty name for this machine's own and a name over 255 characters
  // for a look-up that fails later.
  if (*name == '\0' || std::strlen(name) > kMaxHostNameLength) {
    WSASetLastError(WSAEINVAL);
    return 0;
  }
  auto request = std::make_unique<Lookup>();
  request->window = window;
  request->msg = msg;
  request->buffer = buf;
  request->length = buflen;
  ::HANDLE h = WSAAsyncGetHostByName_(Native(relay), kLookupAnswer, name, request->answer,
                                      static_cast<int>(sizeof request->answer));
  if (h == nullptr) return 0;
  lookups[h] = std::move(request);
  return reinterpret_cast<HANDLE>(h);
}

int WSACancelAsyncRequest(HANDLE request) {
  auto it = lookups.find(reinterpret_cast<::HANDLE>(request));
  if (it == lookups.end() || it->second->canceled) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  it->second->canceled = true;  // the relay drops the answer when it comes
  auto cancel = slot_WSACancelAsyncRequest.Get();
  if (cancel != nullptr && cancel(reinterpret_cast<::HANDLE>(request)) == 0) {
    canceled_lookups.emplace_back(it->first, it->second.get());
    while (canceled_lookups.size() > kCanceledLookupsKept) {
      // Gone already if it was answered; the handle may name a newer look-up by now.
      const auto [handle, record] = canceled_lookups.front();
      canceled_lookups.pop_front();
      if (auto old = lookups.find(handle); old != lookups.end() && old->second.get() == record) lookups.erase(old);
    }
  }
  return 0;
}

std::uint32_t HostEntryFirstAddress(const char* buf, int buflen) {
  if (buf == nullptr || buflen < static_cast<int>(sizeof(::hostent))) return 0;
  ::hostent he;
  std::memcpy(&he, buf, sizeof he);
  if (he.h_addrtype != AF_INET || he.h_length != 4 || he.h_addr_list == nullptr) return 0;
  const char* end = buf + buflen;
  auto* list = reinterpret_cast<const char* const*>(he.h_addr_list);
  if (reinterpret_cast<const char*>(list) < buf || reinterpret_cast<const char*>(list + 1) > end) return 0;
  const char* first = nullptr;
  std::memcpy(&first, list, sizeof first);
  if (first == nullptr || first < buf || first + 4 > end) return 0;
  std::uint32_t address;
  std::memcpy(&address, first, 4);
  return address;
}

// ---- events and the abandonable connect --------------------------------------

HANDLE WSACreateEvent() {
  TERVOLIN_CALL(WSACreateEvent, 0)
  ::HANDLE e = WSACreateEvent_();
  return e == WSA_INVALID_EVENT ? 0 : reinterpret_cast<HANDLE>(e);
}

bool WSASetEvent(HANDLE event) {
  TERVOLIN_CALL(WSASetEvent, false)
  return event != 0 && WSASetEvent_(reinterpret_cast<::HANDLE>(event));
}

bool WSACloseEvent(HANDLE event) {
  TERVOLIN_CALL(WSACloseEvent, false)
  return event != 0 && WSACloseEvent_(reinterpret_cast<::HANDLE>(event));
}

int WaitSocketOrEvent(SOCKET s, long events, HANDLE event, int timeoutMs) {
  TERVOLIN_CALL(WSAEventSelect, SOCKET_ERROR)
  TERVOLIN_CALL(WSAWaitForMultipleEvents, SOCKET_ERROR)
  TERVOLIN_CALL(WSAEnumNetworkEvents, SOCKET_ERROR)
  ::HANDLE ready = reinterpret_cast<::HANDLE>(WSACreateEvent());
  if (ready == nullptr) return SOCKET_ERROR;
  long wanted = events;
  if (events & FD_READ) wanted |= FD_CLOSE;
  int result = SOCKET_ERROR;
  if (WSAEventSelect_(static_cast<::SOCKET>(s), ready, wanted) == 0) {
    ::HANDLE handles[2] = {ready, reinterpret_cast<::HANDLE>(event)};
    DWORD count = event != 0 ? 2 : 1;
    DWORD wait = timeoutMs < 0 ? WSA_INFINITE : static_cast<DWORD>(timeoutMs);
    DWORD rc = WSAWaitForMultipleEvents_(count, handles, FALSE, wait, FALSE);
    if (rc == WSA_WAIT_TIMEOUT) {
      result = 0;
    } else if (rc == WSA_WAIT_EVENT_0 + 1) {
      result = 2;
    } else if (rc == WSA_WAIT_EVENT_0) {
      ::WSANETWORKEVENTS happened{};
      WSAEnumNetworkEvents_(static_cast<::SOCKET>(s), ready, &happened);
      result = 1;
    }
    // The socket stays non-blocking; its owner sets the mode it wants.
    WSAEventSelect_(static_cast<::SOCKET>(s), nullptr, 0);
  }
  WSACloseEvent(reinterpret_cast<HANDLE>(ready));
  return result;
}

int ConnectOrEvent(SOCKET s, const sockaddr* addr, int len, HANDLE event) {
  TERVOLIN_CALL(connect, SOCKET_ERROR)
  TERVOLIN_CALL(WSAGetLastError, SOCKET_ERROR)
  TERVOLIN_CALL(WSAEventSelect, SOCKET_ERROR)
  TERVOLIN_CALL(WSAWaitForMultipleEvents, SOCKET_ERROR)
  TERVOLIN_CALL(WSAEnumNetworkEvents, SOCKET_ERROR)
  const ::SOCKET sock = static_cast<::SOCKET>(s);
  ::HANDLE ready = reinterpret_cast<::HANDLE>(WSACreateEvent());
  if (ready == nullptr) return SOCKET_ERROR;
  int result = SOCKET_ERROR;
  // Selected before the connect starts: Windows records FD_CONNECT once, when
  // the connect ends, and does not record it again for a select made after a
  // connect that ended at once (loopback).
  if (WSAEventSelect_(sock, ready, FD_CONNECT) == 0) {
    if (connect_(sock, reinterpret_cast<const ::sockaddr*>(addr), len) == 0) {
      result = 1;
    } else if (WSAGetLastError_() == WSAEWOULDBLOCK) {
      ::HANDLE handles[2] = {ready, reinterpret_cast<::HANDLE>(event)};
      const DWORD count = event != 0 ? 2 : 1;
      const DWORD rc = WSAWaitForMultipleEvents_(count, handles, FALSE, WSA_INFINITE, FALSE);
      if (rc == WSA_WAIT_EVENT_0 + 1) {
        result = 2;
      } else if (rc == WSA_WAIT_EVENT_0) {
        // The connect's result is the notice's own error slot (SO_ERROR is
        // not documented to hold it once the notice was taken).
        ::WSANETWORKEVENTS happened{};
        if (WSAEnumNetworkEvents_(sock, ready, &happened) == 0) {
          const int error = (happened.lNetworkEvents & FD_CONNECT) ? happened.iErrorCode[FD_CONNECT_BIT] : WSAEINVAL;
          if (error == 0) {
            result = 1;
          } else {
            WSASetLastError(error);
          }
        }
      }
    }
  }
  const int saved = WSAGetLastError_();
  WSAEventSelect_(sock, nullptr, 0);
  WSACloseEvent(reinterpret_cast<HANDLE>(ready));
  WSASetLastError(saved);
  return result;
}

long long TransmitFile(SOCKET s, int fileDescriptor, long long count) {
  LPFN_TRANSMITFILE transmit = TransmitFileFor(static_cast<::SOCKET>(s));
  if (transmit == nullptr) return SOCKET_ERROR;
  ::HANDLE file = reinterpret_cast<::HANDLE>(_get_osfhandle(fileDescriptor));
  if (file == native::InvalidHandle()) {
    WSASetLastError(WSAEBADF);
    return SOCKET_ERROR;
  }
  DWORD chunk = static_cast<DWORD>(count > 0x7ffffffe ? 0x7ffffffe : count);
  LARGE_INTEGER zero{}, start{};
  SetFilePointerEx(file, zero, &start, FILE_CURRENT);
  if (!transmit(static_cast<::SOCKET>(s), file, chunk, 0, nullptr, nullptr, 0)) return SOCKET_ERROR;
  // A blocking socket takes the whole chunk; leave the file after it.
  LARGE_INTEGER after{};
  after.QuadPart = start.QuadPart + chunk;
  SetFilePointerEx(file, after, nullptr, FILE_BEGIN);
  return chunk;
}

// ---- the library itself ----------------------------------------------------------

bool LoadSocketLibrary(const char* fileName, int* systemError) {
  HMODULE h = LoadLibraryA(fileName);
  if (h == nullptr) {
    if (systemError) *systemError = static_cast<int>(GetLastError());
    return false;
  }
  HMODULE none = nullptr;
  if (!library.compare_exchange_strong(none, h)) FreeLibrary(h);  // one library serves the process
  return true;
}

bool BindSocketFunction(const char* name, int* systemError) {
  HMODULE h = Library();
  if (h == nullptr) {
    if (systemError) *systemError = static_cast<int>(ERROR_MOD_NOT_FOUND);
    return false;
  }
  if (name != nullptr && std::strcmp(name, "TransmitFile") == 0) return true;  // see TransmitFileFor
  if (name == nullptr || GetProcAddress(h, name) == nullptr) {
    if (systemError) *systemError = static_cast<int>(GetLastError());
    return false;
  }
  return true;
}

// The library stays mapped: calls made while the process ends (a look-up
// answer, a late close) must still find it. Windows releases it at exit.
void FreeSocketLibrary() {}

std::string SystemErrorText(int code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  return std::string(text, n);
}

}  // namespace platform
