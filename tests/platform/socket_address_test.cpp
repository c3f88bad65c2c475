// Address texts of both families, the look-up of every address of a name,
// and the socket calls with an IPv6 address, on a real loopback.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/winsock.h"

namespace {

using namespace platform;

// Shared set-up for the tests that open sockets or look names up: the socket library is started
// before each test and released after it. A failed start ends SetUp with a fatal failure, so gtest
// skips the test body. The aliases HostLookups and Ipv6Sockets reuse the fixture under suite names
// of their own.
struct Started : ::testing::Test {
  void SetUp() override {
    WSAData data{};
    ASSERT_EQ(WSAStartup(0x0202, &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

// Text in, canonical text out (RFC 5952), or "" for a text that is no address.
TEST(AddressText, ReadsBothFamiliesAndPrintsTheCanonicalForm) {
  const struct {
    const char* text;
    const char* canonical;
  } cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"::1", "::1"},
      {"::", "::"},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0002:0001", "2001:db8::2:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group is not shortened
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"fe80::", "fe80::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:c000:0201", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      // not addresses
      {"", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"256.1.1.1", ""},
      {"1.2.3.0004", ""},
      {":::", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1:2:3:4:5:6:7", ""},
      {"1::2::3", ""},
      {":1::2", ""},
      {"1::2:", ""},
      {"12345::1", ""},
      {"[::1]", ""},
      {"::1%1", ""},
      {"g::1", ""},
      {"1:2:3:4:5:6:7:8::", ""},
      {"::1.2.3.4:5", ""},
      {"localhost", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress a;
    const bool valid = ParseAddressText(c.text, &a);
    EXPECT_EQ(valid, *c.canonical != '\0');
    if (valid) {
      EXPECT_EQ(AddressText(a), c.canonical);
      SocketAddress again;
      ASSERT_TRUE(ParseAddressText(AddressText(a), &again));
      EXPECT_EQ(again, a);
    }
  }
}

TEST(AddressText, SystemLayoutsRoundTripWithPortAndScope) {
  SocketAddress a;
  ASSERT_TRUE(ParseAddressText("fe80::1", &a));
  a.port = 2525;
  a.scope_id = 3;
  sockaddr_storage storage;
  // The return value is the length the socket calls need: 28 bytes for sockaddr_in6, 16 for
  // sockaddr_in further down.
  ASSERT_EQ(ToSockaddr(a, &storage), 28);
  sockaddr_in6 sin6;
  std::memcpy(&sin6, &storage, sizeof sin6);
  EXPECT_EQ(sin6.sin6_family, AF_INET6);
  // SocketAddress holds the port in host order and the system layout in network order: 2525 is
  // 0x09DD, stored as the bytes 09 DD. The scope is compared without a swap.
  EXPECT_EQ(sin6.sin6_port, htons(2525));
  EXPECT_EQ(sin6.sin6_scope_id, 3u);
  SocketAddress back;
  ASSERT_TRUE(FromSockaddr(&storage, 28, &back));
  EXPECT_EQ(back, a);
  // The storage still says AF_INET6, so 16 bytes, enough for an IPv4 address, must be refused
  // here.
  EXPECT_FALSE(FromSockaddr(&storage, 16, &back));  // too short for its family

  ASSERT_TRUE(ParseAddressText("192.0.2.7", &a));
  a.port = 25;
  ASSERT_EQ(ToSockaddr(a, &storage), 16);
  sockaddr_in sin;
  std::memcpy(&sin, &storage, sizeof sin);
  EXPECT_EQ(sin.sin_addr, inet_addr("192.0.2.7"));
  // A default-constructed address has no system layout, which shows as length 0.
  EXPECT_EQ(ToSockaddr(SocketAddress{}, &storage), 0);
}

using HostLookups = Started;

TEST_F(HostLookups, LiteralsAnswerThemselvesAndUnknownNamesFail) {
  std::vector<SocketAddress> found;
  ASSERT_TRUE(ResolveHost("2001:db8::25", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(AddressText(found[0]), "2001:db8::25");
  // The same vector is passed again: a size of 1 below shows that the earlier result was replaced,
  // since appending would give 2.
  ASSERT_TRUE(ResolveHost("192.0.2.25", &found));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(AddressText(found[0]), "192.0.2.25");

  // The top-level name "invalid" is reserved and has no addresses, so this look-up has to fail.
  EXPECT_FALSE(ResolveHost("no-such-host.invalid", &found));

  // Every address of this machine's own loopback name, each once.
  ASSERT_TRUE(ResolveHost("localhost", &found));
  // Without this, an empty result would pass the pairwise comparison below unnoticed.
  ASSERT_FALSE(found.empty());
  for (std::size_t i = 0; i < found.size(); ++i)
    for (std::size_t j = i + 1; j < found.size(); ++j) EXPECT_NE(found[i], found[j]);
}

TEST_F(HostLookups, OnAWorkerThreadWithABound) {
  HostLookup lookup("::1");
  ASSERT_TRUE(lookup.Wait(10000));
  EXPECT_TRUE(lookup.Done());
  EXPECT_EQ(lookup.Error(), 0);
  ASSERT_EQ(lookup.Addresses().size(), 1u);
  EXPECT_EQ(AddressText(lookup.Addresses()[0]), "::1");

  HostLookup unknown("no-such-host.invalid");
  // Wait returning true means the look-up has finished, not that it succeeded; Error tells the two
  // apart.
  ASSERT_TRUE(unknown.Wait(10000));
  EXPECT_NE(unknown.Error(), 0);
  EXPECT_TRUE(unknown.Addresses().empty());
  {
    HostLookup dropped("localhost");  // destroyed before its answer: nothing left behind
  }
}

using Ipv6Sockets = Started;

// A listener on ::1, a client connecting to it; both ends report IPv6 addresses.
TEST_F(Ipv6Sockets, ConnectAcceptAndBothEndsOnLoopback) {
  SOCKET listener = socket(AF_INET6, SOCK_STREAM, 0);
  if (listener == INVALID_SOCKET) GTEST_SKIP() << "this system has no IPv6 sockets";
  SocketAddress loopback;
  ASSERT_TRUE(ParseAddressText("::1", &loopback));
  sockaddr_storage where;
  int length = ToSockaddr(loopback, &where);
  // No port was set, so the system picks a free one, and getsockname below tells which.
  if (bind(listener, &where, length) != 0) {
    closesocket(listener);
    GTEST_SKIP() << "no ::1 on this system's loopback (error " << WSAGetLastError() << ")";
  }
  ASSERT_EQ(listen(listener, 4), 0);
  // The length goes in as the buffer's capacity and comes back as the size written, so it is set
  // again before each such call.
  length = sizeof where;
  ASSERT_EQ(getsockname(listener, &where, &length), 0);
  SocketAddress bound;
  ASSERT_TRUE(FromSockaddr(&where, length, &bound));
  EXPECT_EQ(AddressText(bound), "::1");
  ASSERT_NE(bound.port, 0);

  SOCKET client = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_NE(client, INVALID_SOCKET);
  // ToSockaddr refills the buffer and returns its length before connect runs. The connection
  // completes against the listener's backlog, so one thread can connect first and accept
  // afterwards.
  ASSERT_EQ(connect(client, &where, ToSockaddr(bound, &where)), 0);
  sockaddr_storage peer;
  length = sizeof peer;
  SOCKET accepted = accept(listener, &peer, &length);
  ASSERT_NE(accepted, INVALID_SOCKET);
  SocketAddress from, mine;
  ASSERT_TRUE(FromSockaddr(&peer, length, &from));
  length = sizeof peer;
  ASSERT_EQ(getsockname(client, &peer, &length), 0);
  ASSERT_TRUE(FromSockaddr(&peer, length, &mine));
  // The address accept reports is the client's own end, including the port the system gave it.
  EXPECT_EQ(from, mine);
  EXPECT_EQ(AddressText(from), "::1");
  length = sizeof peer;
  ASSERT_EQ(getpeername(client, &peer, &length), 0);
  SocketAddress theirs;
  ASSERT_TRUE(FromSockaddr(&peer, length, &theirs));
  // Seen from the client, the peer is the listener's bound address and port.
  EXPECT_EQ(theirs, bound);

  ASSERT_EQ(send(client, "hi", 2, 0), 2);
  char got[2] = {};
  ASSERT_EQ(recv(accepted, got, 2, 0), 2);
  EXPECT_EQ(std::memcmp(got, "hi", 2), 0);
  closesocket(accepted);
  closesocket(client);
  closesocket(listener);
}

}  // namespace
