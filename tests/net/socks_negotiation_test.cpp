// The SOCKS 4, 4A and 5 negotiation against an in-memory I/O handler: the
// exact request bytes, every reply code, every bound-address form, replies
// cut into pieces or cut short, and fields too long for their request.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/socks_info.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Bytes(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Hands out the scripted incoming bytes at most `piece` at a time (0: as
// many as asked), records everything sent, and reports a close (Recv 0) or a
// silent wait once the script runs out.
class ScriptedIOHandler : public TIdIOHandler {
 public:
  std::string incoming;
  std::string sent;
  int piece = 0;
  bool silentWhenEmpty = false;
  int lastWaitTimeout = 0;
  int recvCalls = 0;

  bool WaitReadable(int timeout) override {
    lastWaitTimeout = timeout;
    return pos_ < incoming.size() || !silentWhenEmpty;
  }
  int Recv(void* buffer, int length) override {
    ++recvCalls;
    size_t n = std::min(static_cast<size_t>(length), incoming.size() - pos_);
    if (piece > 0) n = std::min(n, static_cast<size_t>(piece));
    std::memcpy(buffer, incoming.data() + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
  }
  int Send(const void* buffer, int length) override {
    sent.append(static_cast<const char*>(buffer), static_cast<size_t>(length));
    return length;
  }
  std::string Unread() const { return incoming.substr(pos_); }

 private:
  size_t pos_ = 0;
};

class SocksNegotiation : public ::testing::Test {
 protected:
  SocksNegotiation() { socks.SetIOHandler(&handler); }
  ScriptedIOHandler handler;
  TIdSocksInfo socks;
};

std::string NameOf(const std::exception& e) {
  int status = 0;
  char* name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
  std::string result = status == 0 ? name : typeid(e).name();
  std::free(name);
  return result;
}

// Runs f and returns the class name and message of what it raised.
std::pair<std::string, std::string> Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const EIdSocksError& e) {
    return {NameOf(e), e.Message()};
  } catch (const Exception& e) {
    return {"not a SOCKS error: " + NameOf(e), e.Message()};
  }
  return {"nothing", ""};
}

TEST_F(SocksNegotiation, NoSocksExchangesNothing) {
  handler.incoming = "unrelated";
  socks.MakeSocksConnection("mailhost", 25);
  EXPECT_EQ(handler.sent, "");
  EXPECT_EQ(handler.recvCalls, 0);
}

TEST_F(SocksNegotiation, Socks4RequestBytes) {
  struct Case {
    TSocksVersion version;
    std::string user, host;
    int port;
    std::string request;
  } cases[] = {
      // Empty user id: 9 bytes, the last one the user id's zero byte.
      {svSocks4, "", "127.0.0.1", 25,
       "04010019"
       "7f000001"
       "00"},
      {svSocks4, "bob", "10.1.2.3", 1080,
       "04010438"
       "0a010203"
       "626f6200"},
      // The client resolves the name itself for SOCKS 4.
      {svSocks4, "", "localhost", 65535,
       "0401ffff"
       "7f000001"
       "00"},
      // 4A: 0.0.0.1, the user id, a zero, the host name, a zero.
      {svSocks4A, "bob", "mailhost", 25,
       "04010019"
       "00000001"
       "626f6200"
       "6d61696c686f737400"},
      {svSocks4A, "", "10.0.0.9", 8080,
       "04011f90"
       "00000001"
       "00"
       "31302e302e302e3900"},
  };
  for (const Case& c : cases) {
    ScriptedIOHandler h;
    h.incoming = Bytes("005a000000000000");
    socks.SetIOHandler(&h);
    socks.SetVersion(c.version);
    socks.SetUsername(c.user);
    socks.MakeSocksConnection(c.host, c.port);
    EXPECT_EQ(Hex(h.sent), c.request) << c.host;
    EXPECT_EQ(h.Unread(), "");
  }
}

TEST_F(SocksNegotiation, Socks5RequestBytes) {
  socks.SetVersion(svSocks5);
  handler.incoming = Bytes(
      "0500"
      "050000017f0000010019");
  socks.MakeSocksConnection("mail.example.com", 25);
  // The host goes as a domain name, also when it is an address text.
  EXPECT_EQ(Hex(handler.sent),
            "050100"
            "0501000310" +
                Hex("mail.example.com") + "0019");

  ScriptedIOHandler h;
  socks.SetIOHandler(&h);
  socks.SetAuthentication(saUsernamePassword);
  socks.SetUsername("bob");
  socks.SetPassword("s3cret");
  h.incoming = Bytes(
      "0502"
      "0100"
      "050000017f0000010019");
  socks.MakeSocksConnection("10.0.0.1", 587);
  EXPECT_EQ(Hex(h.sent),
            "050102"
            "0103" +
                Hex("bob") + "06" + Hex("s3cret") + "0501000308" + Hex("10.0.0.1") + "024b");
}

// An IPv6 address goes to a SOCKS 5 proxy as its 16 bytes (address type 4),
// and a reply with an IPv6 bound address is read whole; SOCKS 4 and 4A
// cannot carry one and send nothing.
TEST_F(SocksNegotiation, IPv6Targets) {
  socks.SetVersion(svSocks5);
  handler.incoming = Bytes(
                         "0500"
                         "05000004"
                         "20010db8000000000000000000000001"
                         "0019") +
                     "after";
  socks.MakeSocksConnection("2001:DB8::1", 25);
  EXPECT_EQ(Hex(handler.sent),
            "050100"
            "05010004"
            "20010db8000000000000000000000001"
            "0019");
  EXPECT_EQ(handler.Unread(), "after");

  ScriptedIOHandler bracketed;
  socks.SetIOHandler(&bracketed);
  bracketed.incoming = Bytes(
      "0500"
      "050000017f0000010019");
  socks.MakeSocksConnection("[::1]", 587);
  EXPECT_EQ(Hex(bracketed.sent),
            "050100"
            "05010004"
            "00000000000000000000000000000001"
            "024b");

  for (TSocksVersion version : {svSocks4, svSocks4A}) {
    ScriptedIOHandler h;
    socks.SetIOHandler(&h);
    socks.SetVersion(version);
    h.incoming = Bytes("005a000000000000");
    EXPECT_EQ(Raised([&] { socks.MakeSocksConnection("::1", 25); }),
              (std::pair<std::string, std::string>{"EIdSocks4IPv6Target",
                                                   "SOCKS 4 cannot reach the IPv6 address ::1; use SOCKS 5."}));
    EXPECT_EQ(h.sent, "");
  }
}

TEST_F(SocksNegotiation, Socks4ReplyCodes) {
  struct Case {
    int code;
    std::string cls, message;
  } cases[] = {
      {91, "EIdSocksRequestFailed", "Request rejected or failed."},
      {92, "EIdSocksRequestServerFailed", "Request rejected because SOCKS server cannot connect."},
      {93, "EIdSocksRequestIdentFailed",
       "Request rejected because the client program and identd report different user-ids."},
      {0, "EIdSocksUnknownError", "Unknown socks error."},
      {94, "EIdSocksUnknownError", "Unknown socks error."},
  };
  for (TSocksVersion version : {svSocks4, svSocks4A}) {
    for (const Case& c : cases) {
      ScriptedIOHandler h;
      h.incoming = std::string(1, '\0') + static_cast<char>(c.code) + std::string(6, '\0');
      socks.SetIOHandler(&h);
      socks.SetVersion(version);
      auto [cls, message] = Raised([&] { socks.MakeSocksConnection("127.0.0.1", 25); });
      EXPECT_EQ(cls, c.cls) << c.code;
      EXPECT_EQ(message, c.message) << c.code;
    }
  }
}

TEST_F(SocksNegotiation, Socks5ReplyCodes) {
  const std::pair<int, std::pair<std::string, std::string>> cases[] = {
      {1, {"EIdSocksServerGeneralError", "General SOCKS server failure."}},
      {2, {"EIdSocksServerPermissionError", "Connection not allowed by ruleset."}},
      {3, {"EIdSocksServerNetUnreachableError", "Network unreachable."}},
      {4, {"EIdSocksServerHostUnreachableError", "Host unreachable."}},
      {5, {"EIdSocksServerConnectionRefusedError", "Connection refused."}},
      {6, {"EIdSocksServerTTLExpiredError", "TTL expired."}},
      {7, {"EIdSocksServerCommandError", "Command not supported."}},
      {8, {"EIdSocksServerAddressError", "Address type not supported."}},
      {9, {"EIdSocksUnknownError", "Unknown socks error."}},
      {255, {"EIdSocksUnknownError", "Unknown socks error."}},
  };
  socks.SetVersion(svSocks5);
  for (const auto& [code, expected] : cases) {
    ScriptedIOHandler h;
    // A failure reply is judged on its first five bytes.
    h.incoming = Bytes("0500") + "\x05" + static_cast<char>(code) + Bytes("000100");
    socks.SetIOHandler(&h);
    EXPECT_EQ(Raised([&] { socks.MakeSocksConnection("mailhost", 25); }), expected) << code;
  }
}

TEST_F(SocksNegotiation, Socks5MethodAndLoginRefusals) {
  struct Case {
    TSocksAuthentication auth;
    std::string replies;
    std::string cls;
  } cases[] = {
      {saNoAuthentication, "0502", "EIdSocksAuthMethodError"},  // the proxy wants a password
      {saNoAuthentication, "05ff", "EIdSocksAuthMethodError"},
      {saUsernamePassword, "0500", "EIdSocksAuthMethodError"},
      {saUsernamePassword, "05ff", "EIdSocksAuthMethodError"},
      {saUsernamePassword,
       "0502"
       "0101",
       "EIdSocksAuthError"},
      {saUsernamePassword,
       "0502"
       "01ff",
       "EIdSocksAuthError"},
  };
  socks.SetVersion(svSocks5);
  socks.SetUsername("bob");
  socks.SetPassword("pw");
  for (const Case& c : cases) {
    ScriptedIOHandler h;
    h.incoming = Bytes(c.replies);
    socks.SetIOHandler(&h);
    socks.SetAuthentication(c.auth);
    auto [cls, message] = Raised([&] { socks.MakeSocksConnection("mailhost", 25); });
    EXPECT_EQ(cls, c.cls) << c.replies;
    EXPECT_EQ(message, cls == "EIdSocksAuthError" ? "Authentication error to socks server."
                                                  : "Invalid socks authentication method.");
    // The connect request is never sent after a refusal.
    EXPECT_EQ(h.sent.find(Bytes("05010003")), std::string::npos) << Hex(h.sent);
  }
}

// Every bound-address form, delivered whole and in pieces down to single
// bytes: exactly the reply is consumed, and the server's first bytes after it
// stay for the protocol that follows.
TEST_F(SocksNegotiation, Socks5BoundAddressFormsInPieces) {
  const std::string forms[] = {
      "05000001"
      "7f000001"
      "0019",  // IPv4
      "05000003"
      "0a" +
          Hex("relay.test") + "0019",  // domain name of length 10
      "05000004"
      "20010db8000000000000000000000001"
      "0019",  // IPv6
      "05000003"
      "00"
      "0019",  // empty domain name
  };
  const std::string greeting = "220 mail ready\r\n";
  socks.SetVersion(svSocks5);
  for (const std::string& form : forms) {
    for (int piece : {0, 1, 2, 3, 5}) {
      ScriptedIOHandler h;
      h.piece = piece;
      h.incoming = Bytes("0500" + form) + greeting;
      socks.SetIOHandler(&h);
      socks.MakeSocksConnection("mailhost", 25);
      EXPECT_EQ(h.Unread(), greeting) << form << " piece " << piece;
    }
  }
  // The domain form of length 10 takes 5 + 10 + 2 bytes.
  ScriptedIOHandler h;
  h.incoming = Bytes("0500" + forms[1]) + greeting;
  socks.SetIOHandler(&h);
  socks.MakeSocksConnection("mailhost", 25);
  EXPECT_EQ(h.incoming.size() - h.Unread().size() - 2, 5u + 10u + 2u);
}

TEST_F(SocksNegotiation, Socks4ReplyInSinglesLeavesFollowingData) {
  socks.SetVersion(svSocks4A);
  handler.piece = 1;
  handler.incoming = Bytes("005a000000000000") + "hello";
  socks.MakeSocksConnection("mailhost", 25);
  EXPECT_EQ(handler.Unread(), "hello");
  EXPECT_EQ(handler.recvCalls, 8);
}

TEST_F(SocksNegotiation, Socks5UnknownBoundAddressTypeIsAnError) {
  socks.SetVersion(svSocks5);
  handler.incoming = Bytes(
      "0500"
      "0500000900000000");
  EXPECT_EQ(Raised([&] { socks.MakeSocksConnection("mailhost", 25); }).first, "EIdSocksUnknownError");
}

// A proxy that closes after any number of reply bytes did not respond; no
// cut point is mistaken for a complete reply.
TEST_F(SocksNegotiation, ReplyCutShortAtEveryPoint) {
  struct Script {
    TSocksVersion version;
    TSocksAuthentication auth;
    std::string replies;
  } scripts[] = {
      {svSocks4, saNoAuthentication, "005a000000000000"},
      {svSocks5, saNoAuthentication,
       "0500"
       "05000003"
       "0a" +
           Hex("relay.test") + "0019"},
      {svSocks5, saUsernamePassword,
       "0502"
       "0100"
       "05000004"
       "20010db8000000000000000000000001"
       "0019"},
  };
  socks.SetUsername("bob");
  for (const Script& s : scripts) {
    socks.SetVersion(s.version);
    socks.SetAuthentication(s.auth);
    std::string full = Bytes(s.replies);
    for (size_t cut = 0; cut < full.size(); ++cut) {
      ScriptedIOHandler h;
      h.incoming = full.substr(0, cut);
      socks.SetIOHandler(&h);
      // An address text: SOCKS 4 resolves names here, and tests look up no names.
      EXPECT_EQ(Raised([&] { socks.MakeSocksConnection("127.0.0.1", 25); }),
                std::make_pair(std::string("EIdSocksServerRespondError"), std::string("Socks server did not respond.")))
          << s.replies << " cut at " << cut;
    }
  }
}

TEST_F(SocksNegotiation, SilentProxyTimesOutAfterReplyTimeout) {
  socks.SetVersion(svSocks5);
  socks.SetReplyTimeout(750);
  handler.silentWhenEmpty = true;
  handler.incoming = Bytes("05");  // half a method answer, then silence
  EXPECT_EQ(Raised([&] { socks.MakeSocksConnection("mailhost", 25); }).first, "EIdSocksServerRespondError");
  EXPECT_EQ(handler.lastWaitTimeout, 750);
}

// Each reply starts with the version the protocol fixes; a reply with any
// other version byte is refused, even when the rest reads as a success.
TEST_F(SocksNegotiation, RepliesWithAWrongVersionAreRefused) {
  struct Case {
    TSocksVersion version;
    TSocksAuthentication auth;
    std::string replies;
    std::string message;  // empty: accepted
  } cases[] = {
      {svSocks5, saNoAuthentication,
       "0500"
       "050000017f0000010019",
       ""},
      {svSocks5, saNoAuthentication,
       "0400"
       "050000017f0000010019",
       "Socks server replied with version 4 instead of 5."},
      {svSocks5, saNoAuthentication,
       "0500"
       "040000017f0000010019",
       "Socks server replied with version 4 instead of 5."},
      {svSocks5, saUsernamePassword,
       "0502"
       "0100"
       "050000017f0000010019",
       ""},
      {svSocks5, saUsernamePassword,
       "0502"
       "0900"
       "050000017f0000010019",
       "Socks server replied with version 9 instead of 1."},
      {svSocks5, saUsernamePassword,
       "0502"
       "0500"
       "050000017f0000010019",
       "Socks server replied with version 5 instead of 1."},
      {svSocks4, saNoAuthentication, "005a000000000000", ""},
      {svSocks4, saNoAuthentication, "635a000000000000", "Socks server replied with version 99 instead of 0."},
      {svSocks4A, saNoAuthentication, "045a000000000000", "Socks server replied with version 4 instead of 0."},
  };
  socks.SetUsername("bob");
  socks.SetPassword("pw");
  for (const Case& c : cases) {
    ScriptedIOHandler h;
    h.incoming = Bytes(c.replies);
    socks.SetIOHandler(&h);
    socks.SetVersion(c.version);
    socks.SetAuthentication(c.auth);
    auto [cls, message] = Raised([&] { socks.MakeSocksConnection("127.0.0.1", 25); });
    if (c.message.empty()) {
      EXPECT_EQ(cls, "nothing") << c.replies << ": " << message;
    } else {
      EXPECT_EQ(cls, "EIdSocksReplyVersionError") << c.replies;
      EXPECT_EQ(message, c.message) << c.replies;
    }
  }
}

// ReplyTimeout bounds a whole reply: a proxy that hands out one byte just
// before each wait would run out cannot stretch the wait piece by piece. The
// waits of one reply share what is left of one deadline.
TEST_F(SocksNegotiation, ReplyTimeoutBoundsTheWholeReplyNotEachPiece) {
  struct TricklingHandler : ScriptedIOHandler {
    std::vector<int> waits;
    bool WaitReadable(int timeout) override {
      waits.push_back(timeout);
      // Each byte comes after 60 ms, within any one wait's bound.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout, 60)));
      return timeout >= 60 && ScriptedIOHandler::WaitReadable(timeout);
    }
  };
  socks.SetVersion(svSocks5);
  socks.SetReplyTimeout(400);
  TricklingHandler h;
  h.piece = 1;
  // The method answer (2 bytes, 120 ms) fits; the connect reply of 17 bytes
  // (over a second) does not.
  h.incoming = Bytes(
      "0500"
      "05000003"
      "0a" +
      Hex("relay.test") + "0019");
  socks.SetIOHandler(&h);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raised([&] { socks.MakeSocksConnection("mailhost", 25); }).first, "EIdSocksServerRespondError");
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(400 + 120 + 300));
  ASSERT_GE(h.waits.size(), 4u);
  // Each reply starts with the whole bound (less the millisecond a clock
  // tick may take before the first wait); the connect reply has a deadline
  // of its own, not what the method answer left of its.
  EXPECT_GE(h.waits[0], 400 - 10);
  EXPECT_LE(h.waits[1], 400 - 50);
  EXPECT_GE(h.waits[2], 400 - 10);
  EXPECT_LT(h.waits.back(), 400);
  // The reply's two parts (5 bytes, then the rest) share the deadline: at
  // most 400 ms of 60 ms pieces, not 17 of them.
  EXPECT_LE(h.waits.size() - 2, 400u / 60u + 2u);
}

// Fields that do not fit their request are refused before anything is sent,
// never cut.
TEST_F(SocksNegotiation, FieldsThatDoNotFitAreRefused) {
  const std::string s255(255, 'a'), s256(256, 'a');
  struct Case {
    TSocksVersion version;
    TSocksAuthentication auth;
    std::string user, password, host;
    int port;
    std::string message;  // empty: accepted
  } cases[] = {
      {svSocks5, saNoAuthentication, "", "", s255, 25, ""},
      {svSocks5, saNoAuthentication, "", "", s256, 25, "SOCKS host name is too long (256 bytes, at most 255)."},
      {svSocks5, saUsernamePassword, s255, s255, "h", 25, ""},
      {svSocks5, saUsernamePassword, s256, "", "h", 25, "SOCKS user name is too long (256 bytes, at most 255)."},
      {svSocks5, saUsernamePassword, "u", s256, "h", 25, "SOCKS password is too long (256 bytes, at most 255)."},
      // Without authentication the user name is not sent, so its length does not matter.
      {svSocks5, saNoAuthentication, s256, s256, "h", 25, ""},
      {svSocks4, saNoAuthentication, s255, "", "127.0.0.1", 25, ""},
      {svSocks4, saNoAuthentication, s256, "", "127.0.0.1", 25, "SOCKS user id is too long (256 bytes, at most 255)."},
      {svSocks4A, saNoAuthentication, std::string(100, 'u'), "", std::string(154, 'h'), 25, ""},
      {svSocks4A, saNoAuthentication, std::string(100, 'u'), "", std::string(155, 'h'), 25,
       "SOCKS host name is too long (155 bytes, at most 154)."},
      {svSocks4, saNoAuthentication, std::string("bo\0b", 4), "", "127.0.0.1", 25,
       "SOCKS user id contains a zero byte."},
      {svSocks4A, saNoAuthentication, "", "", std::string("evil\0host", 9), 25,
       "SOCKS host name contains a zero byte."},
      {svSocks5, saNoAuthentication, "", "", "h", 65536, "SOCKS port 65536 is out of range."},
      {svSocks4, saNoAuthentication, "", "", "127.0.0.1", -1, "SOCKS port -1 is out of range."},
  };
  for (const Case& c : cases) {
    ScriptedIOHandler h;
    h.incoming = c.version == svSocks5 ? Bytes(c.auth == saUsernamePassword ? "0502"
                                                                              "0100"
                                                                              "050000017f0000010019"
                                                                            : "0500"
                                                                              "050000017f0000010019")
                                       : Bytes("005a000000000000");
    socks.SetIOHandler(&h);
    socks.SetVersion(c.version);
    socks.SetAuthentication(c.auth);
    socks.SetUsername(c.user);
    socks.SetPassword(c.password);
    auto [cls, message] = Raised([&] { socks.MakeSocksConnection(c.host, c.port); });
    if (c.message.empty()) {
      EXPECT_EQ(cls, "nothing") << message;
      EXPECT_EQ(h.Unread(), "");
    } else {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(h.sent, "");
      // One family: catching EIdSocksError catches these too.
      EXPECT_TRUE(cls == "EIdSocksFieldTooLong" || cls == "EIdSocksFieldError") << cls;
    }
  }
}

TEST_F(SocksNegotiation, AssignCopiesTheSettings) {
  TIdSocksInfo source;
  source.SetAuthentication(saUsernamePassword);
  source.SetHost("proxy.test");
  source.SetPassword("pw");
  source.SetPort(1081);
  source.SetUsername("bob");
  source.SetVersion(svSocks4A);
  source.SetReplyTimeout(5000);
  socks.Assign(&source);
  EXPECT_EQ(socks.Authentication(), saUsernamePassword);
  EXPECT_EQ(socks.Host(), "proxy.test");
  EXPECT_EQ(socks.Password(), "pw");
  EXPECT_EQ(socks.Port(), 1081);
  EXPECT_EQ(socks.Username(), "bob");
  EXPECT_EQ(socks.Version(), svSocks4A);
  EXPECT_EQ(socks.ReplyTimeout(), 5000);
  EXPECT_EQ(socks.IOHandler(), &handler);  // the handler served is not a setting

  TIdSocksInfo fresh;
  EXPECT_EQ(fresh.Port(), 1080);
  EXPECT_EQ(fresh.Version(), svNoSocks);
  EXPECT_EQ(fresh.Authentication(), saNoAuthentication);

  ScriptedIOHandler other;
  EXPECT_THROW(socks.Assign(&other), EConvertError);
}

}  // namespace
