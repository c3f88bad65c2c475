#include "net/socks_info.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "framework/exception.h"
#include "net/io_handler.h"
#include "net/stack.h"
#include "platform/system.h"

namespace {

// SOCKS 4 carries the user id (and for 4A the host name), each with its
// zero byte, in a block of this size after the 8-byte header.
constexpr int kSocks4Block = 256;
// SOCKS 5 length fields are one byte.
constexpr int kSocks5Field = 255;

void Append(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
}

void AppendPort(std::vector<std::uint8_t>& out, int port) {
  out.push_back(static_cast<std::uint8_t>((port >> 8) & 0xFF));  // network byte order
  out.push_back(static_cast<std::uint8_t>(port & 0xFF));
}

void CheckLength(const char* field, const std::string& text, int limit) {
  if (static_cast<long long>(text.size()) > limit)
    throw EIdSocksFieldTooLong(field, static_cast<int>(text.size()), limit);
}

// A zero byte would end a SOCKS 4 field early and let the rest be read as
// the next field.
void CheckNoZero(const char* field, const std::string& text) {
  if (text.find('\0') != std::string::npos) throw EIdSocksFieldError(Format("SOCKS %s contains a zero byte.", field));
}

}  // namespace

EIdSocksReplyVersionError::EIdSocksReplyVersionError(int got, int expected)
    : EIdSocksError(Format("Socks server replied with version %d instead of %d.", got, expected)) {}

EIdSocksFieldTooLong::EIdSocksFieldTooLong(const std::string& field, int length, int limit)
    : EIdSocksFieldError(Format("SOCKS %s is too long (%d bytes, at most %d).", field.c_str(), length, limit)) {}

void TIdSocksInfo::Assign(const TPersistent* source) {
  if (auto* other = dynamic_cast<const TIdSocksInfo*>(source)) {
    authentication_ = other->authentication_;
    host_ = other->host_;
    password_ = other->password_;
    port_ = other->port_;
    username_ = other->username_;
    version_ = other->version_;
    reply_timeout_ = other->reply_timeout_;
    return;
  }
  TIdComponent::Assign(source);
}

void TIdSocksInfo::MakeSocksConnection(const std::string& host, int port) {
  if (version_ == svNoSocks) return;
  if (io_handler_ == nullptr) throw EIdNotConnected();
  if (port < 0 || port > 0xFFFF) throw EIdSocksFieldError(Format("SOCKS port %d is out of range.", port));
  if (version_ == svSocks5) {
    MakeSocks5Connection(host, port);
  } else {
    MakeSocks4Connection(host, port);
  }
}

void TIdSocksInfo::SendRequest(const std::uint8_t* data, int length) {
  int sent = 0;
  while (sent < length) {
    int n = io_handler_->Send(data + sent, length - sent);
    if (n == Id_SOCKET_ERROR) GlobalStack->CheckResult(n);  // raises EIdSocketError
    if (n <= 0) throw EIdSocksServerRespondError();
    sent += n;
  }
}

// When a reply must be complete: ReplyTimeout from now, or 0 for no bound.
std::uint64_t TIdSocksInfo::ReplyDeadline() const {
  return reply_timeout_ > 0 ? platform::GetTickCount64() + static_cast<std::uint64_t>(reply_timeout_) : 0;
}

// Reads exactly `length` bytes, however the proxy splits them, all before
// `deadline` (0: no bound). A close, a receive error or the deadline passing
// before the last byte means the proxy did not respond: a proxy that
// trickles its reply cannot stretch the wait beyond one ReplyTimeout.
void TIdSocksInfo::ReadReply(std::uint8_t* data, int length, std::uint64_t deadline) {
  int got = 0;
  while (got < length) {
    int wait = reply_timeout_;
    if (deadline != 0) {
      const std::uint64_t now = platform::GetTickCount64();
      if (now >= deadline) throw EIdSocksServerRespondError();
      wait = static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX));
    }
    int n = 0;
    bool failed = false;
    try {
      if (io_handler_->WaitReadable(wait)) {
        n = io_handler_->Recv(data + got, length - got);
      }
    } catch (const EIdException&) {
      failed = true;  // the socket went away under the wait or the receive
    }
    if (failed || n <= 0) throw EIdSocksServerRespondError();
    got += n;
  }
}

// The version byte every reply starts with is fixed by the protocol; a reply
// with another one is not a SOCKS reply (or not the one asked for).
void TIdSocksInfo::CheckReplyVersion(std::uint8_t got, std::uint8_t expected) {
  if (got != expected) throw EIdSocksReplyVersionError(got, expected);
}

// SOCKS 4 request (4A: DSTIP is 0.0.0.1 and the host name follows the user id)
//
//   +----+----+----+----+----+----+----+----+------ ... ---+----+------ ... ---+----+
//   | VN | CD | DSTPORT |       DSTIP       |    USERID    |  0 |   HOSTNAME   |  0 |
//   +----+----+----+----+----+----+----+----+------ ... ---+----+------ ... ---+----+
//     4    1      2               4              variable           4A only
//
// Reply (8 bytes); CD 90 granted, 91 rejected, 92 no identd, 93 ident mismatch
//
//   +----+----+----+----+----+----+----+----+
//   | VN | CD | DSTPORT |       DSTIP       |
//   +----+----+----+----+----+----+----+----+
void TIdSocksInfo::MakeSocks4Connection(const std::string& host, int port) {
  if (TIdStack::IsIPv6AddressText(host)) throw EIdSocks4IPv6Target(host);
  CheckNoZero("user id", username_);
  CheckLength("user id", username_, kSocks4Block - 1);
  std::vector<std::uint8_t> request{4, 1};
  AppendPort(request, port);
  if (version_ == svSocks4A) {
    CheckNoZero("host name", host);
    CheckLength("host name", host, kSocks4Block - 2 - static_cast<int>(username_.size()));
    Append(request, std::string("\0\0\0\1", 4));
  } else {
    std::uint8_t address[4];
    GlobalStack->TextToAddress(GlobalStack->ResolveToAddress(host), address);
    request.insert(request.end(), address, address + 4);
  }
  Append(request, username_);
  request.push_back(0);
  if (version_ == svSocks4A) {
    Append(request, host);
    request.push_back(0);
  }
  SendRequest(request.data(), static_cast<int>(request.size()));

  std::uint8_t reply[8];
  ReadReply(reply, sizeof reply, ReplyDeadline());
  CheckReplyVersion(reply[0], 0);
  switch (reply[1]) {
    case 90: return;
    case 91: throw EIdSocksRequestFailed();
    case 92: throw EIdSocksRequestServerFailed();
    case 93: throw EIdSocksRequestIdentFailed();
    default: throw EIdSocksUnknownError();
  }
}

// SOCKS 5 (RFC 1928, user name and password: RFC 1929)
//
// Method offer          Method answer
//   +-----+----+------+   +-----+--------+
//   | VER | N  | METH |   | VER | METHOD |   METHOD 0 none, 2 user/password,
//   +-----+----+------+   +-----+--------+   255 nothing acceptable
//      5    1   0 or 2       5
//
// User name and password          Answer
//   +-----+------+-- .. --+------+-- .. --+   +-----+--------+
//   | VER | ULEN | UNAME  | PLEN | PASSWD |   | VER | STATUS |  STATUS 0 success
//   +-----+------+-- .. --+------+-- .. --+   +-----+--------+
//      1     1    1..255     1    0..255         1
//
// Connect request (the host as a domain name, which the proxy resolves, also
// when it is an IPv4 address text; an IPv6 address text as its 16 bytes)
//   +-----+-----+-----+------+-----+-- .. --+----------+
//   | VER | CMD | RSV | ATYP | LEN |  HOST  | DST.PORT |
//   +-----+-----+-----+------+-----+-- .. --+----------+
//      5     1     0     3      1   0..255       2
//                        4       16 bytes
//
// Reply: REP 0 success, 1..8 the failures below
//   +-----+-----+-----+------+-------- .. --------+----------+
//   | VER | REP | RSV | ATYP |      BND.ADDR      | BND.PORT |
//   +-----+-----+-----+------+-------- .. --------+----------+
//      5     1     0     1      ATYP 1: 4 bytes        2
//                               ATYP 3: LEN + name
//                               ATYP 4: 16 bytes
void TIdSocksInfo::MakeSocks5Connection(const std::string& host, int port) {
  CheckLength("host name", host, kSocks5Field);
  const bool withPassword = authentication_ == saUsernamePassword;
  if (withPassword) {
    CheckLength("user name", username_, kSocks5Field);
    CheckLength("password", password_, kSocks5Field);
  }

  const std::uint8_t method = withPassword ? 2 : 0;
  const std::uint8_t offer[3] = {5, 1, method};
  SendRequest(offer, sizeof offer);
  std::uint8_t answer[2];
  ReadReply(answer, sizeof answer, ReplyDeadline());
  CheckReplyVersion(answer[0], 5);
  if (answer[1] != method || answer[1] == 0xFF) throw EIdSocksAuthMethodError();

  if (withPassword) {
    std::vector<std::uint8_t> login{1, static_cast<std::uint8_t>(username_.size())};
    Append(login, username_);
    login.push_back(static_cast<std::uint8_t>(password_.size()));
    Append(login, password_);
    SendRequest(login.data(), static_cast<int>(login.size()));
    ReadReply(answer, sizeof answer, ReplyDeadline());
    CheckReplyVersion(answer[0], 1);  // the version of the sub-negotiation (RFC 1929)
    if (answer[1] != 0) throw EIdSocksAuthError();
  }

  std::vector<std::uint8_t> request{5, 1, 0};
  std::uint8_t ipv6[16];
  if (TIdStack::IsIPv6AddressText(host) &&
      platform::inet_pton(platform::AF_INET6, TIdStack::CanonicalIPv6Text(host).c_str(), ipv6) == 1) {
    request.push_back(4);
    request.insert(request.end(), ipv6, ipv6 + 16);
  } else {
    request.push_back(3);
    request.push_back(static_cast<std::uint8_t>(host.size()));
    Append(request, host);
  }
  AppendPort(request, port);
  SendRequest(request.data(), static_cast<int>(request.size()));

  // The first five bytes hold the code, the address type and the first byte
  // of the address (the length byte of a domain name).
  // One deadline for the whole reply, read in two parts.
  std::uint8_t reply[5 + 255 + 2];
  const std::uint64_t deadline = ReplyDeadline();
  ReadReply(reply, 5, deadline);
  CheckReplyVersion(reply[0], 5);
  switch (reply[1]) {
    case 0: break;
    case 1: throw EIdSocksServerGeneralError();
    case 2: throw EIdSocksServerPermissionError();
    case 3: throw EIdSocksServerNetUnreachableError();
    case 4: throw EIdSocksServerHostUnreachableError();
    case 5: throw EIdSocksServerConnectionRefusedError();
    case 6: throw EIdSocksServerTTLExpiredError();
    case 7: throw EIdSocksServerCommandError();
    case 8: throw EIdSocksServerAddressError();
    default: throw EIdSocksUnknownError();
  }
  int rest;
  switch (reply[3]) {
    case 1: rest = 4 - 1; break;
    case 3: rest = reply[4]; break;
    case 4: rest = 16 - 1; break;
    // Without a known address type the reply's length is unknown, and what
    // follows could not be told apart from the server's data.
    default: throw EIdSocksUnknownError();
  }
  ReadReply(reply + 5, rest + 2, deadline);  // the bound address is not used
}
