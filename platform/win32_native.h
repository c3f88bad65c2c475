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
constexpr int kAfInet = AF_INET, kAfInet6 = AF_INET6, kSockStream = SOCK_STREAM, kSolSocket = SOL_SOCKET,
              kSoLinger = SO_LINGER, kSoError = SO_ERROR, kIpprotoTcp = IPPROTO_TCP, kTcpNoDelay = TCP_NODELAY,
              kMsgPeek = MSG_PEEK;
constexpr long kFionbio = FIONBIO, kFionread = FIONREAD;
constexpr long kFdRead = FD_READ, kFdWrite = FD_WRITE, kFdConnect = FD_CONNECT, kFdClose = FD_CLOSE;
constexpr int kWsaEConnRefused = WSAECONNREFUSED, kWsaNotInitialised = WSANOTINITIALISED,
              kWsaHostNotFound = WSAHOST_NOT_FOUND;
constexpr unsigned kFdSetSize = FD_SETSIZE;
}  // namespace native

// Names the platform headers declare themselves.
#include "platform/undef_system_macros.h"
