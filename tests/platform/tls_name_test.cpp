// The name a TLS channel checks and sends for a host as written: the same
// on every system (libidn2 on Linux, IdnToAscii on Windows); and channels
// set up from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/tls.h"
#include "platform/winsock.h"
#include "tests/support/test_files.h"

TEST(TlsPeerName, BracketsTrailingDotAndNamesInOtherScripts) {
  struct Case {
    const char* host;
    const char* name;
    bool bracketed;
  } cases[] = {
      {"mail.example", "mail.example", false},
      {"mail.example.", "mail.example", false},  // the root's empty label
      {"[::1]", "::1", true},
      {"[mail.example.]", "mail.example.", true},  // refused by the channel: brackets hold an address
      {"127.0.0.1", "127.0.0.1", false},
      {"xn--w-uga1v8h.example", "xn--w-uga1v8h.example", false},
      {"\xC5\xBC\xC3\xB3\xC5\x82w.example", "xn--w-uga1v8h.example", false},   // żółw
      {"\xC5\xBC\xC3\xB3\xC5\x82w.example.", "xn--w-uga1v8h.example", false},  // and its dot
      {"m\xC3\xBCnchen.example", "xn--mnchen-3ya.example", false},             // münchen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const platform::TlsPeerName peer = platform::TlsPeerNameOf(c.host);
    EXPECT_EQ(peer.problem, "");
    EXPECT_EQ(peer.name, c.name);
    EXPECT_EQ(peer.bracketed, c.bracketed);
  }
}

// What has no A-label is refused with the host named, never sent raw.
TEST(TlsPeerName, TextWithoutAnAsciiFormIsRefused) {
  std::string longLabel;
  for (int i = 0; i < 70; ++i) longLabel += "\xC5\xBC";  // 70 times ż: its A-label is longer than 63
  const std::string hosts[] = {
      "caf\xE9.example",  // é in Latin-1: not UTF-8
      "a\xE2\x80\x8F"
      "b.example",  // a right-to-left mark
      longLabel + ".example",
  };
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const platform::TlsPeerName peer = platform::TlsPeerNameOf(host);
    EXPECT_NE(peer.problem.find("the host name " + host + " has no ASCII form (IDNA: "), std::string::npos)
        << peer.problem << " / " << peer.name;
  }
}

// Channels set up from several threads at once, with and without a CA file:
// they share what they may (the system's store) and each CA file is read
// for its own channel; none fails, and the sanitizers see no race.
TEST(TlsChannelSetUp, FromManyThreadsAtOnce) {
  ASSERT_EQ(platform::WSAStartup(0x0202, nullptr), 0);
  const std::string caFile = testsupport::TestCertificates() + "/ca.pem";
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        platform::SOCKET s = platform::socket(platform::AF_INET, platform::SOCK_STREAM, 0);
        {
          platform::TlsChannel channel(s, platform::TlsOptions{"mail.example", (t + i) % 2 ? caFile : ""});
          if (channel.Failure() != platform::TlsFailure::None) ++failures;
        }
        platform::closesocket(s);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  platform::WSACleanup();
}
