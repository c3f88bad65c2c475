// The name a TLS channel checks and sends for a host as written: the same
// on every system (libidn2 on Linux, IdnToAscii on Windows).
#include <gtest/gtest.h>

#include "platform/tls.h"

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
      {"m\xC3\xBCnchen.example", "xn--mnchen-3ya.example", false},            // münchen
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
      "caf\xE9.example",             // é in Latin-1: not UTF-8
      "a\xE2\x80\x8F" "b.example",  // a right-to-left mark
      longLabel + ".example",
  };
  for (const std::string& host : hosts) {
    SCOPED_TRACE(host);
    const platform::TlsPeerName peer = platform::TlsPeerNameOf(host);
    EXPECT_NE(peer.problem.find("the host name " + host + " has no ASCII form (IDNA: "), std::string::npos)
        << peer.problem << " / " << peer.name;
  }
}
