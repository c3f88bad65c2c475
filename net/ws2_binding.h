// The binding table between the socket stack and the sockets library.
//
// Every socket function the stack calls goes through an entry of this table.
// An entry starts out as a resolver: its first call checks that the library
// has been started and then binds the entry to the library's function, so
// later calls go straight there. A call before start-up raises
// EIdWS2StubError ("Error on call Winsock2 library function <name>", code
// 10093); so does a function the library does not have (with the system's
// error number). Binding looks the name up through platform/winsock.h
// (GetProcAddress in "WS2_32.DLL" on Windows) and then points the entry at
// the platform call of that name.
#pragma once

#include <atomic>

#include "platform/winsock.h"

namespace ws2 {

// True once the start-up call has loaded the library (kept for the process).
bool LibraryLoaded();
// The start-up entry point, outside the table: loads the library on first use
// and calls its start-up function. A library that cannot be loaded raises
// EIdWS2StubError "Error on loading Winsock2 library (<file>)" with the
// system's error number and text.
int Startup(std::uint16_t version, platform::WSAData* data);
// The same from a library of another file name (for tests of a missing library).
int StartupFrom(const char* libraryFile, std::uint16_t version, platform::WSAData* data);
// Releases the library and resets every entry to its resolver (program end).
void Unload();
// Raises the stub error for an entry called before start-up.
[[noreturn]] void RaiseNotLoaded(const char* function);
// Looks the entry's function up in the library; raises the stub error with
// the system's error number and text when the library does not have it.
void BindOrRaise(const char* function);
// Adds an entry's reset function to the table (done once per entry).
void RegisterReset(void (*reset)());

template <const char* Name, auto Real>
struct Entry;

template <const char* Name, class R, class... A, R (*Real)(A...)>
struct Entry<Name, Real> {
  using Fn = R (*)(A...);
  static R Resolve(A... args) {
    (void)registered;
    if (!LibraryLoaded()) RaiseNotLoaded(Name);
    BindOrRaise(Name);
    target.store(Real);  // two threads binding at once store the same address
    return Real(args...);
  }
  static void Reset() { target.store(&Resolve); }
  static R Call(A... args) { return target.load(std::memory_order_relaxed)(args...); }
  static inline std::atomic<Fn> target{&Resolve};
  static inline const bool registered = (RegisterReset(&Reset), true);
};

// The entries the stack calls, named after the library's exports.
// clang-format off
#define TERVOLIN_WS2_FUNCTIONS(X) \
  X(WSACleanup) X(accept) X(bind) X(closesocket) X(connect) X(ioctlsocket) X(getpeername) \
  X(getsockname) X(getsockopt) X(htonl) X(htons) X(inet_addr) X(listen) X(ntohl) X(ntohs) X(recv) \
  X(recvfrom) X(select) X(send) X(sendto) X(setsockopt) X(shutdown) X(socket) X(gethostbyaddr) \
  X(gethostbyname) X(gethostname) X(getservbyport) X(getservbyname) X(WSAGetLastError) \
  X(TransmitFile)
// clang-format on

#define TERVOLIN_WS2_DECLARE(fn)            \
  inline constexpr char kName_##fn[] = #fn; \
  using fn = Entry<kName_##fn, &platform::fn>;
TERVOLIN_WS2_FUNCTIONS(TERVOLIN_WS2_DECLARE)
#undef TERVOLIN_WS2_DECLARE

// Names of every entry of the table, in table order (for diagnostics and tests).
const char* const* EntryNames(int* count);

}  // namespace ws2
