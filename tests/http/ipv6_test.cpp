// The HTTP client on an IPv6-only network, and on a dual-stack one where
// the family the system prefers is silent, each in network and mount
// namespaces of the test's own (tests/support/in-ipv6-network.sh, which
// ctest runs these under): real servers on ::1 and 127.0.0.1, names from
// the namespace's own /etc/hosts. Run elsewhere, the tests say they were
// skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "http/nm_http.h"
#include "tests/http/http_peers.h"

using httptest::Raises;
using httptest::Reply;
using httptest::SamplePage;
using httptest::ScriptServer;
using testsupport::PeerProcess;

namespace {

// The namespace this process runs in ("only", "dual", "dual4"), empty outside.
std::string Network() {
  const char* mode = std::getenv("TERVOLIN_NETWORK");
  return mode ? mode : "";
}

// The scripted server listening on `address`.
std::unique_ptr<ScriptServer> ServerOn(const std::string& address, const std::vector<Reply>& replies) {
  return std::make_unique<ScriptServer>(replies, 60, "\"bind\":" + httptest::JsonText(address) + ",");
}

// A silent peer (tests/peers/silent_listener.py) on `address` and `port`.
std::unique_ptr<PeerProcess> SilentOn(const std::string& address, int port) {
  return std::make_unique<PeerProcess>(std::vector<std::string>{PeerProcess::Python(),
                                                                PeerProcess::PeersDir() + "/silent_listener.py",
                                                                "--bind", address, "--port", std::to_string(port)});
}

std::string FirstLines(const std::string& request, int count) {
  std::string::size_type end = 0;
  for (int i = 0; i < count && end != std::string::npos; ++i) end = request.find("\r\n", end + (i ? 2 : 0));
  return request.substr(0, end == std::string::npos ? end : end + 2);
}

long long MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// No IPv4 at all: the quote page by a name that has only ::1, by the
// literal, through redirections that keep the brackets, and the failures
// with their usual texts.
TEST(Ipv6Only, QuotePageByNameByLiteralAndThroughRedirections) {
  if (Network() != "only") GTEST_SKIP() << "runs in an IPv6-only namespace (in-ipv6-network.sh only)";
  auto server =
      ServerOn("::1", {
                          Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + SamplePage()},
                          Reply{.raw = "HTTP/1.0 302 Found\r\nSet-Cookie: sid=1\r\nLocation: /next\r\n\r\n"},
                          Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: http://v6only.test:{port}/named\r\n\r\n"},
                          Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nnamed"},
                      });
  const std::string port = std::to_string(server->Port());
  TNMHTTP http(nullptr);
  http.SetTimeOut(5000);
  int resolved = 0;
  http.OnHostResolved = [&](TObject*) { ++resolved; };
  http.Get("http://v6only.test:" + port + "/notowania/ind_warset.shtml");
  EXPECT_EQ(http.Body(), SamplePage());
  EXPECT_EQ(resolved, 1);
  EXPECT_EQ(platform::AddressText(http.RemoteSocketAddress()), "::1");
  EXPECT_EQ(http.RemoteSocketAddress().port, server->Port());
  EXPECT_EQ(FirstLines(server->NextRequest(), 2), "GET /notowania/ind_warset.shtml HTTP/1.0\r\nHost: v6only.test\r\n");

  http.Get("http://[::1]:" + port + "/a");
  EXPECT_EQ(http.Body(), "named");
  EXPECT_EQ(resolved, 2);  // the literal needed no look-up; the last host did
  EXPECT_EQ(http.TargetUrl(), "http://v6only.test:" + port + "/named");
  EXPECT_EQ(FirstLines(server->NextRequest(), 2), "GET /a HTTP/1.0\r\nHost: [::1]\r\n");
  const std::string next = server->NextRequest();
  EXPECT_EQ(FirstLines(next, 2), "GET /next HTTP/1.0\r\nHost: [::1]\r\n");
  EXPECT_NE(next.find("\r\nCookie: sid=1\r\n"), std::string::npos) << next;  // the same host
  const std::string named = server->NextRequest();
  EXPECT_EQ(FirstLines(named, 2), "GET /named HTTP/1.0\r\nHost: v6only.test\r\n");
  EXPECT_EQ(named.find("Cookie"), std::string::npos) << named;  // another host

  // Nothing listens: refused; a silent peer: the time-out.
  EXPECT_EQ(Raises<ESockError>([&] { http.Get("http://[::1]:1/"); }), "Connection Failed");
  auto silent = SilentOn("::1", 0);
  http.SetTimeOut(600);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raises<ESockError>([&] { http.Get("http://v6only.test:" + std::to_string(silent->Port()) + "/"); }),
            "Connection Timed out");
  EXPECT_LT(MsSince(start), 3000);
  // A name without any address here.
  EXPECT_EQ(Raises<ESockError>([&] { http.Get("http://quotes.invalid/"); }), "Null Remote Address");
}

// A name whose first address (the one the system gives first) is silent
// or refuses: the next starts 250 ms later, or at once after the refusal,
// and serves the page. dual.test has an address of each family ("dual"
// prefers ::1, "dual4" 127.0.0.1), multi4.test two IPv4 addresses.
TEST(DualStack, TheSecondAddressOfANameServesWhenTheFirstFails) {
  if (Network() != "dual" && Network() != "dual4")
    GTEST_SKIP() << "runs in a dual-stack namespace (in-ipv6-network.sh dual or dual4)";
  TNMHTTP started(nullptr);  // the sockets library, for the look-ups below
  for (const std::string name : {"dual.test", "multi4.test"}) {
    std::vector<platform::SocketAddress> found;
    ASSERT_TRUE(platform::ResolveHost(name, &found)) << name;
    ASSERT_EQ(found.size(), 2u) << name;
    if (name == "dual.test") {
      EXPECT_EQ(found[0].IsIPv6(), Network() == "dual");
    }
    const std::string first = platform::AddressText(found[0]), second = platform::AddressText(found[1]);
    for (const bool silent : {true, false}) {
      SCOPED_TRACE(name + ": " + first + (silent ? " silent" : " refused"));
      auto server = ServerOn(second, {Reply{.raw = "HTTP/1.0 200 OK\r\n\r\nquote"}});
      std::unique_ptr<PeerProcess> quiet;
      if (silent) quiet = SilentOn(first, server->Port());
      TNMHTTP http(nullptr);
      http.SetTimeOut(5000);
      const auto start = std::chrono::steady_clock::now();
      http.Get("http://" + name + ":" + std::to_string(server->Port()) + "/q");
      const long long took = MsSince(start);
      std::cout << "  " << name << " " << first << (silent ? " silent: " : " refused: ") << second
                << " connected after " << took << " ms\n";
      EXPECT_EQ(http.Body(), "quote");
      EXPECT_EQ(platform::AddressText(http.RemoteSocketAddress()), second);
      EXPECT_GE(took, silent ? 200 : 0);
      EXPECT_LT(took, silent ? 1500 : 200);
      EXPECT_EQ(FirstLines(server->NextRequest(), 2), "GET /q HTTP/1.0\r\nHost: " + name + "\r\n");
    }
  }
}

// Both families of dual.test silent: one bound for the whole attempt.
TEST(DualStack, BothFamiliesSilentEndAtTheTimeOut) {
  if (Network() != "dual" && Network() != "dual4")
    GTEST_SKIP() << "runs in a dual-stack namespace (in-ipv6-network.sh dual or dual4)";
  auto v4 = SilentOn("127.0.0.1", 0);
  auto v6 = SilentOn("::1", v4->Port());
  TNMHTTP http(nullptr);
  http.SetTimeOut(800);
  bool failed = false;
  http.OnConnectionFailed = [&](TObject*) { failed = true; };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Raises<ESockError>([&] { http.Get("http://dual.test:" + std::to_string(v4->Port()) + "/"); }),
            "Connection Timed out");
  const long long took = MsSince(start);
  std::cout << "  both silent, TimeOut 800: failed after " << took << " ms\n";
  EXPECT_TRUE(failed);
  EXPECT_GE(took, 700);
  EXPECT_LT(took, 2500);
  EXPECT_FALSE(http.Connected());
}

}  // namespace
