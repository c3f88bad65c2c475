// Private to platform/: the system's socket headers, with the values the
// POSIX implementation needs captured under `native::`, and then the system
// macros that share a name with the Windows-shaped declarations of
// winsock.h removed. Include this first, winsock.h after it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace native {
constexpr int kAfInet = AF_INET, kAfInet6 = AF_INET6, kAfUnspec = AF_UNSPEC;
constexpr int kSockStream = SOCK_STREAM, kSockDgram = SOCK_DGRAM;
constexpr int kSolSocket = SOL_SOCKET;
constexpr int kIpprotoTcp = IPPROTO_TCP;
constexpr int kSoDebug = SO_DEBUG, kSoReuseAddr = SO_REUSEADDR, kSoKeepAlive = SO_KEEPALIVE,
              kSoDontRoute = SO_DONTROUTE, kSoBroadcast = SO_BROADCAST, kSoLinger = SO_LINGER,
              kSoOobInline = SO_OOBINLINE, kSoSndBuf = SO_SNDBUF, kSoRcvBuf = SO_RCVBUF, kSoSndTimeo = SO_SNDTIMEO,
              kSoRcvTimeo = SO_RCVTIMEO, kSoError = SO_ERROR, kSoType = SO_TYPE;
constexpr int kTcpNoDelay = TCP_NODELAY;
constexpr int kMsgOob = MSG_OOB, kMsgPeek = MSG_PEEK, kMsgNoSignal = MSG_NOSIGNAL;
constexpr unsigned long kFionread = FIONREAD;
inline std::uint16_t HostToNet16(std::uint16_t v) { return htons(v); }
inline std::uint32_t HostToNet32(std::uint32_t v) { return htonl(v); }
inline std::uint16_t NetToHost16(std::uint16_t v) { return ntohs(v); }
inline std::uint32_t NetToHost32(std::uint32_t v) { return ntohl(v); }
}  // namespace native

namespace platform {
// The one place where the system's error numbers become Windows numbers.
int MapErrno(int err);
// Same for host look-up failures (getaddrinfo's EAI_* codes).
int MapLookupError(int eaiCode);
}  // namespace platform

#include "platform/undef_system_macros.h"
