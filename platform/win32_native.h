// Private to platform/: the Windows headers, and then the system macros that
// share a name with the Windows-shaped declarations of platform/*.h removed.
// The platform headers declare the same numbers and layouts as the system's
// (that is their point), so the Win32 files pass values straight through;
// win32 files include this first and the platform headers after it.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <mswsock.h>
#include <windows.h>
#include <shellapi.h>

#include <io.h>

namespace native {
using Hwnd = ::HWND;
inline ::HWND MessageOnlyParent() { return HWND_MESSAGE; }
inline ::HANDLE InvalidHandle() { return INVALID_HANDLE_VALUE; }
constexpr ::SOCKET kInvalidSocket = INVALID_SOCKET;
constexpr unsigned kWmTimer = WM_TIMER, kWmUser = WM_USER;
constexpr int kAfInet = AF_INET, kSockStream = SOCK_STREAM, kSolSocket = SOL_SOCKET, kSoLinger = SO_LINGER,
              kSoError = SO_ERROR, kIpprotoTcp = IPPROTO_TCP, kTcpNoDelay = TCP_NODELAY, kMsgPeek = MSG_PEEK;
constexpr long kFionbio = FIONBIO, kFionread = FIONREAD;
constexpr long kFdRead = FD_READ, kFdWrite = FD_WRITE, kFdConnect = FD_CONNECT, kFdClose = FD_CLOSE;
constexpr int kWsaEConnRefused = WSAECONNREFUSED, kWsaNotInitialised = WSANOTINITIALISED,
              kWsaHostNotFound = WSAHOST_NOT_FOUND;
constexpr unsigned kFdSetSize = FD_SETSIZE;
}  // namespace native

// Names the platform headers declare themselves.
#undef PostMessage
#undef CreateWindowEx
#undef SetWindowLong
#undef GetWindowLong
#undef DefWindowProc
#undef GetTempPath
#undef GetTempFileName
#undef CreateFile
#undef DeleteFile
#undef WM_TIMER
#undef WM_USER
#undef AF_INET
#undef AF_INET6
#undef AF_UNSPEC
#undef SOCK_STREAM
#undef SOCK_DGRAM
#undef SOL_SOCKET
#undef IPPROTO_IP
#undef IPPROTO_TCP
#undef IPPROTO_UDP
#undef SO_DEBUG
#undef SO_REUSEADDR
#undef SO_KEEPALIVE
#undef SO_DONTROUTE
#undef SO_BROADCAST
#undef SO_LINGER
#undef SO_OOBINLINE
#undef SO_SNDBUF
#undef SO_RCVBUF
#undef SO_SNDTIMEO
#undef SO_RCVTIMEO
#undef SO_ERROR
#undef SO_TYPE
#undef TCP_NODELAY
#undef MSG_OOB
#undef MSG_PEEK
#undef SD_RECEIVE
#undef SD_SEND
#undef SD_BOTH
#undef FIONREAD
#undef FIONBIO
#undef INADDR_ANY
#undef INADDR_NONE
#undef FD_SETSIZE
#undef FD_ZERO
#undef FD_SET
#undef FD_ISSET
#undef FD_CLR
#undef FD_READ
#undef FD_WRITE
#undef FD_OOB
#undef FD_ACCEPT
#undef FD_CONNECT
#undef FD_CLOSE
#undef INVALID_SOCKET
#undef SOCKET_ERROR
#undef WSAMAKESELECTREPLY
#undef WSAGETSELECTEVENT
#undef WSAGETSELECTERROR
#undef WSABASEERR
#undef WSAEINTR
#undef WSAEBADF
#undef WSAEACCES
#undef WSAEFAULT
#undef WSAEINVAL
#undef WSAEMFILE
#undef WSAEWOULDBLOCK
#undef WSAEINPROGRESS
#undef WSAEALREADY
#undef WSAENOTSOCK
#undef WSAEDESTADDRREQ
#undef WSAEMSGSIZE
#undef WSAEPROTOTYPE
#undef WSAENOPROTOOPT
#undef WSAEPROTONOSUPPORT
#undef WSAESOCKTNOSUPPORT
#undef WSAEOPNOTSUPP
#undef WSAEPFNOSUPPORT
#undef WSAEAFNOSUPPORT
#undef WSAEADDRINUSE
#undef WSAEADDRNOTAVAIL
#undef WSAENETDOWN
#undef WSAENETUNREACH
#undef WSAENETRESET
#undef WSAECONNABORTED
#undef WSAECONNRESET
#undef WSAENOBUFS
#undef WSAEISCONN
#undef WSAENOTCONN
#undef WSAESHUTDOWN
#undef WSAETOOMANYREFS
#undef WSAETIMEDOUT
#undef WSAECONNREFUSED
#undef WSAELOOP
#undef WSAENAMETOOLONG
#undef WSAEHOSTDOWN
#undef WSAEHOSTUNREACH
#undef WSAENOTEMPTY
#undef WSAEPROCLIM
#undef WSAEUSERS
#undef WSAEDQUOT
#undef WSAESTALE
#undef WSAEREMOTE
#undef WSASYSNOTREADY
#undef WSAVERNOTSUPPORTED
#undef WSANOTINITIALISED
#undef WSAEDISCON
#undef WSAHOST_NOT_FOUND
#undef WSATRY_AGAIN
#undef WSANO_RECOVERY
#undef WSANO_DATA
