// The transport and the SMTP client over IPv6, against real peers in a
// network namespace of the test's own (tests/support/in-ipv6-network.sh):
// on an IPv6-only network (only ::1 on the loopback, a name that has ::1
// only), and on a dual-stack one where one family of a name is silent and
// the other must win (Happy Eyeballs), whichever family the system prefers.
// Outside such a namespace every test here is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "message/message.h"
#include "net/exceptions.h"
#include "net/io_handler.h"
#include "net/socks_info.h"
#include "net/tcp_client.h"
#include "platform/connection_attempts.h"
#include "platform/winsock.h"
#include "smtp/smtp.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;
using testsupport::PeerProcess;

namespace {

std::string Network() {
  const char* mode = std::getenv("TERVOLIN_NETWORK");
  return mode ? mode : "";
}

// A listening socket on a loopback address, accepting or silent: a silent
// one has its accept queue filled by connects nobody accepts, so that the
// system drops every further SYN and a connect to it hears nothing.
class Listener {
 public:
  Listener(const std::string& address, int port, bool silent) {
    platform::SocketAddress a;
    EXPECT_TRUE(platform::ParseAddressText(address, &a));
    a.port = static_cast<std::uint16_t>(port);
    socket_ = platform::socket(a.family, platform::SOCK_STREAM, 0);
    platform::sockaddr_storage where;
    int length = platform::ToSockaddr(a, &where);
    if (platform::bind(socket_, &where, length) != 0 || platform::listen(socket_, silent ? 0 : 8) != 0) return;
    length = sizeof where;
    platform::getsockname(socket_, &where, &length);
    platform::FromSockaddr(&where, length, &a);
    port_ = a.port;
    for (int i = 0; silent && i < 3; ++i) {
      platform::SOCKET filler = platform::socket(a.family, platform::SOCK_STREAM, 0);
      unsigned long on = 1;
      platform::ioctlsocket(filler, platform::FIONBIO, &on);
      platform::connect(filler, &where, length);
      fillers_.push_back(filler);
    }
    if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ~Listener() {
    for (platform::SOCKET s : fillers_) platform::closesocket(s);
    platform::closesocket(socket_);
  }
  int Port() const { return port_; }  // 0 when the port could not be had

 private:
  platform::SOCKET socket_ = platform::INVALID_SOCKET;
  std::vector<platform::SOCKET> fillers_;
  int port_ = 0;
};

struct StartedSockets : ::testing::Test {
  void SetUp() override {
    platform::WSAData data{};
    platform::WSAStartup(0x0202, &data);
  }
  void TearDown() override { platform::WSACleanup(); }
};

std::unique_ptr<TIdMessage> Quote(const std::string& body) {
  auto message = std::make_unique<TIdMessage>(nullptr);
  message->From()->SetAddress("sender@example.com");
  message->Sender()->SetAddress("sender@example.com");
  message->Recipients()->Add()->SetAddress("phone@sms.example.com");
  message->Body()->SetText(body);
  message->SetSubject("ZOZ20ID");
  return message;
}

struct IPv6OnlyNetwork : StartedSockets {
  void SetUp() override {
    if (Network() != "only") GTEST_SKIP() << "runs in an IPv6-only namespace (in-ipv6-network.sh only)";
    StartedSockets::SetUp();
  }
};

// The server by a name that has ::1 only, by the literal, with and without
// brackets, and by "localhost" (whose 127.0.0.1 is not there): each message
// arrives, both ends of the connection read as ::1, and an IPv6 address as
// the local name goes out as the address literal "[IPv6:::1]".
TEST_F(IPv6OnlyNetwork, MailReachesTheServerOnIPv6Loopback) {
  Sink sink("user", "secret", {"--listen", "::1"});
  const struct {
    const char* host;
    const char* heloName;
    const char* ehlo;
  } cases[] = {
      {"v6only.test", "client.test", "EHLO client.test"},
      {"::1", "::1", "EHLO [IPv6:::1]"},
      {"[::1]", "0:0::1", "EHLO [IPv6:::1]"},
      {"localhost", "192.0.2.1", "EHLO 192.0.2.1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    ++n;
    TIdSMTP smtp(nullptr);
    SetUpLogin(smtp, c.host, sink.Port());
    smtp.SetHeloName(c.heloName);
    smtp.SetReadTimeout(20000);
    std::vector<std::string> statuses;
    smtp.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
    smtp.Connect(10000);
    auto* handler = dynamic_cast<TIdIOHandlerSocket*>(smtp.IOHandler());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->SocketHandle()->PeerIP(), "::1");
    EXPECT_EQ(handler->SocketHandle()->PeerPort(), sink.Port());
    EXPECT_EQ(handler->SocketHandle()->IP(), "::1");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Connecting to ::1."), statuses.end());
    auto message = Quote("_2345,67_+1,2% over IPv6 " + std::to_string(n));
    smtp.Send(message.get());
    smtp.Disconnect();
    EXPECT_NE(sink.Message(n).find("over IPv6 " + std::to_string(n)), std::string::npos);
    const std::vector<std::string> session = sink.Session(n);
    ASSERT_GE(session.size(), 2u);
    EXPECT_EQ(session[1], std::string("C: ") + c.ehlo);
  }
}

// SOCKS 5 through dante on ::1 to the server on ::1, the target sent as an
// IPv6 address (type 4); SOCKS 4 and 4A refuse an IPv6 target before a byte
// goes to the proxy.
TEST_F(IPv6OnlyNetwork, SocksFiveReachesAnIPv6TargetAndSocksFourRefusesIt) {
  Sink sink("user", "secret", {"--listen", "::1"});
  PeerProcess dante({PeerProcess::Python(), PeerProcess::PeersDir() + "/socks_proxy.py", "--kind", "dante", "--listen",
                     "::1", "--lifetime", "120"});
  for (TSocksVersion version : {svSocks5, svSocks4, svSocks4A}) {
    TIdSMTP smtp(nullptr);
    SetUpLogin(smtp, "::1", sink.Port());
    smtp.SetHeloName("client.test");
    smtp.SetReadTimeout(20000);
    auto* handler = new TIdIOHandlerSocket(&smtp);
    TIdSocksInfo* socks = handler->SocksInfo();
    socks->SetVersion(version);
    socks->SetHost("::1");
    socks->SetPort(dante.Port());
    socks->SetReplyTimeout(20000);
    smtp.SetIOHandler(handler);
    if (version != svSocks5) {
      try {
        smtp.Connect(10000);
        ADD_FAILURE() << "SOCKS 4 took an IPv6 target";
      } catch (const EIdSocksError& e) {
        EXPECT_EQ(e.Message(), "SOCKS 4 cannot reach the IPv6 address ::1; use SOCKS 5.");
      }
      EXPECT_FALSE(smtp.Connected());
      continue;
    }
    smtp.Connect(10000);
    EXPECT_EQ(handler->SocketHandle()->PeerPort(), dante.Port());  // the TCP connection is the proxy's
    auto message = Quote("_2345,67_ through SOCKS 5 over IPv6");
    smtp.Send(message.get());
    smtp.Disconnect();
    EXPECT_NE(sink.Message(1).find("through SOCKS 5 over IPv6"), std::string::npos);
  }
  EXPECT_EQ(sink.SessionCount(), 1);
}

struct DualStackNetwork : StartedSockets {
  void SetUp() override {
    if (Network() != "dual" && Network() != "dual4")
      GTEST_SKIP() << "runs in a dual-stack namespace (in-ipv6-network.sh dual or dual4)";
    StartedSockets::SetUp();
  }
};

std::string Loopback(int family) { return family == platform::AF_INET6 ? "::1" : "127.0.0.1"; }

// The family the system prefers for dual.test is silent; the other one,
// tried 250 ms later, wins within the bound. Run under "dual" (::1
// preferred) and "dual4" (127.0.0.1 preferred), so both orders are met.
TEST_F(DualStackNetwork, TheOtherFamilyWinsWhenThePreferredOneIsSilent) {
  std::vector<platform::SocketAddress> found;
  ASSERT_TRUE(platform::ResolveHost("dual.test", &found));
  ASSERT_EQ(found.size(), 2u);
  const int preferred = found[0].family;
  const int other = found[1].family;
  EXPECT_EQ(preferred, Network() == "dual" ? platform::AF_INET6 : platform::AF_INET);

  std::unique_ptr<Listener> silent, server;
  for (int attempt = 0; attempt < 5 && !(server && server->Port() != 0); ++attempt) {
    silent = std::make_unique<Listener>(Loopback(preferred), 0, true);
    server = std::make_unique<Listener>(Loopback(other), silent->Port(), false);
  }
  ASSERT_NE(server->Port(), 0);

  TIdTCPClient client(nullptr);
  client.SetHost("dual.test");
  client.SetPort(server->Port());
  std::vector<std::string> statuses;
  client.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
  const auto start = std::chrono::steady_clock::now();
  client.Connect(5000);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  auto* handler = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler());
  EXPECT_EQ(handler->SocketHandle()->PeerIP(), Loopback(other));
  EXPECT_EQ(handler->SocketHandle()->IP(), Loopback(other));
  EXPECT_GE(took, platform::ConnectionAttempts::kAttemptDelayMs - 20);
  EXPECT_LT(took, 5000);
  const std::vector<std::string> expected = {"Resolving hostname dual.test.",
                                             "Connecting to " + Loopback(preferred) + ".",
                                             "Connecting to " + Loopback(other) + ".", "Connected."};
  EXPECT_EQ(statuses, expected);
  std::printf("[ MEASURED ] %s silent: connected over %s after %lld ms\n", Loopback(preferred).c_str(),
              Loopback(other).c_str(), static_cast<long long>(took));
  client.Disconnect();

  // Both families silent: "Connect timed out." once the bound has passed.
  Listener alsoSilent(Loopback(other), 0, true);
  Listener firstSilent(Loopback(preferred), alsoSilent.Port(), true);
  if (firstSilent.Port() != 0) {
    client.SetPort(alsoSilent.Port());
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_THROW(client.Connect(1000), EIdConnectTimeout);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(waited, 990);
    EXPECT_LT(waited, 3000);
    EXPECT_FALSE(client.Connected());
  }
}

// A name with two IPv4 addresses where the first the system gives is silent
// or refuses: the mail still reaches the server on the second, over the
// same schedule as two families (the second started 250 ms later, or at
// once after a refusal).
TEST_F(DualStackNetwork, MailReachesTheSecondAddressOfANameWhenTheFirstFails) {
  std::vector<platform::SocketAddress> found;
  ASSERT_TRUE(platform::ResolveHost("multi4.test", &found));
  ASSERT_EQ(found.size(), 2u);
  const std::string first = platform::AddressText(found[0]), second = platform::AddressText(found[1]);
  int n = 0;
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(first + (silent ? " silent" : " refused"));
    ++n;
    std::unique_ptr<Listener> quiet;
    int port = 0;
    if (silent) {
      quiet = std::make_unique<Listener>(first, 0, true);
      port = quiet->Port();
      ASSERT_NE(port, 0);
    }
    Sink sink("user", "secret", {"--listen", second, "--port", std::to_string(port)});
    TIdSMTP smtp(nullptr);
    SetUpLogin(smtp, "multi4.test", sink.Port());
    smtp.SetReadTimeout(20000);
    std::vector<std::string> statuses;
    smtp.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
    const auto start = std::chrono::steady_clock::now();
    smtp.Connect(10000);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    auto* handler = dynamic_cast<TIdIOHandlerSocket*>(smtp.IOHandler());
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->SocketHandle()->PeerIP(), second);
    const std::vector<std::string> connecting(statuses.begin() + 1, statuses.begin() + 3);
    EXPECT_EQ(connecting, (std::vector<std::string>{"Connecting to " + first + ".", "Connecting to " + second + "."}));
    if (silent) {
      EXPECT_GE(took, platform::ConnectionAttempts::kAttemptDelayMs - 20);
    }
    auto message = Quote("_2345,67_ by the second address");
    smtp.Send(message.get());
    smtp.Disconnect();
    EXPECT_NE(sink.Message(1).find("by the second address"), std::string::npos);
  }
}

// A bound address speaks one family: a server of the other only is a clear
// error, and of a name with both, only the bound family's address is tried.
TEST_F(DualStackNetwork, ABoundAddressKeepsToItsFamily) {
  Listener server("127.0.0.1", 0, false);
  ASSERT_NE(server.Port(), 0);
  TIdTCPClient client(nullptr);
  std::vector<std::string> statuses;
  client.OnStatus = [&](TObject*, TIdStatus, const std::string& text) { statuses.push_back(text); };
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.SetBoundIP("::1");
  try {
    client.Connect(5000);
    ADD_FAILURE() << "connected from an IPv6 address to an IPv4 one";
  } catch (const EIdSocketHandleError& e) {
    EXPECT_EQ(e.Message(), "Cannot bind to ::1 to reach 127.0.0.1: the server has no address of that IP family.");
  }
  EXPECT_FALSE(client.Connected());
  client.SetHost("dual.test");
  client.SetBoundIP("127.0.0.1");
  statuses.clear();
  client.Connect(5000);
  auto* handler = dynamic_cast<TIdIOHandlerSocket*>(client.IOHandler());
  EXPECT_EQ(handler->SocketHandle()->IP(), "127.0.0.1");
  EXPECT_EQ(handler->SocketHandle()->PeerIP(), "127.0.0.1");
  const std::vector<std::string> expected = {"Resolving hostname dual.test.", "Connecting to 127.0.0.1.", "Connected."};
  EXPECT_EQ(statuses, expected);
  client.Disconnect();
}

// Nobody listens on either family: the preferred address's refusal, in the
// texts and numbers of a single connect (bounded: EIdConnectException with
// the socket error text; unbounded: EIdSocketError 10061).
TEST_F(DualStackNetwork, BothFamiliesRefusedReportsTheRefusal) {
  int port = 0;
  {
    Listener probe("::1", 0, false);
    port = probe.Port();
  }
  ASSERT_NE(port, 0);
  TIdTCPClient client(nullptr);
  client.SetHost("dual.test");
  client.SetPort(port);
  try {
    client.Connect(5000);
    ADD_FAILURE() << "connected to a port nobody listens on";
  } catch (const EIdConnectException& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 10061\r\nConnection refused.");
  }
  try {
    client.Connect();
    ADD_FAILURE() << "connected to a port nobody listens on";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.LastError(), 10061);
  }
  EXPECT_FALSE(client.Connected());
}

}  // namespace
