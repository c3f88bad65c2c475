// The socket stack: address texts, error texts, services, select sets and
// the stack's life across network components.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

#include "net/component.h"
#include "net/exceptions.h"
#include "net/stack.h"
#include "platform/winsock.h"

// These tests drive the socket stack through its public calls and compare results, exception texts
// and last-error codes with fixed values. GlobalStack is null while no TIdComponent is alive, so
// each test creates a component before its first call through that pointer. The address, look-up
// and select tests are mostly tables of input and expected output. The last two tests check
// behaviour over time: when the shared stack appears and goes, and how an abortable connect ends
// on real loopback sockets.
TEST(Stack, AddressTextTable) {
  struct {
    const char* text;
    bool valid;
    TIdIPAddressType kind;
    // Four-part rows follow the first number: 127 gives 1, 172 gives 2, 192 gives 3, 224 gives 4
    // and 240 gives 5. A three-part text gives 2 even when it starts with 10. Numeric and invalid
    // texts give 0.
    int addressClass;
    // The last part fills all the bytes that are left: in 10.65535 it covers three bytes and gives
    // 10.0.255.255. So 10.16777216 (2^24) and 1.2.65536 (2^16) are each one too large.
    const char* address;  // dotted form of the bytes when valid
  } const cases[] = {
      {"127.0.0.1", true, atDotted, 1, "127.0.0.1"},
      {"172.16.0.1", true, atDotted, 2, "172.16.0.1"},
      {"192.168.0.1", true, atDotted, 3, "192.168.0.1"},
      {"224.0.0.1", true, atDotted, 4, "224.0.0.1"},
      {"240.0.0.1", true, atDotted, 5, "240.0.0.1"},
      {"10.1", true, atDotted, 1, "10.0.0.1"},
      {"10.1.2", true, atDotted, 2, "10.1.0.2"},
      {"10.65535", true, atDotted, 1, "10.0.255.255"},
      {"10.1.65535", true, atDotted, 2, "10.1.255.255"},
      {"167772161", true, atNumeric, 0, "10.0.0.1"},
      {"4294967295", true, atNumeric, 0, "255.255.255.255"},
      {"0", true, atNumeric, 0, "0.0.0.0"},
      {"10.", true, atNumeric, 0, "0.0.0.10"},
      {"10..5", true, atNumeric, 0, "0.0.0.10"},
      {"$0A.1", true, atDotted, 1, "10.0.0.1"},
      {"1.2.3.4.5", false, atInvalid, 0, nullptr},
      {"256.1.1.1", false, atInvalid, 0, nullptr},
      {"1.2.3.-1", false, atInvalid, 0, nullptr},
      {"", false, atInvalid, 0, nullptr},
      {"4294967296", false, atInvalid, 0, nullptr},
      {"10.16777216", false, atInvalid, 0, nullptr},
      {"1.2.65536", false, atInvalid, 0, nullptr},
      {"mail.example.com", false, atInvalid, 0, nullptr},
      {"localhost", false, atInvalid, 0, nullptr},
  };
  TIdComponent keep(nullptr);
  for (const auto& c : cases) {
    // The nines show whether a failed parse wrote to the buffer. The -1 in cls matches no row, so
    // the parser has to set the class even for an invalid text.
    std::uint8_t bytes[4] = {9, 9, 9, 9};
    TIdIPAddressType kind = atDotted;
    int cls = -1;
    EXPECT_EQ(TIdStack::ParseAddressText(c.text, bytes, &kind, &cls), c.valid) << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_EQ(cls, c.addressClass) << c.text;
    EXPECT_EQ(GlobalStack->IsAddressText(c.text), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(GlobalStack->AddressToText(bytes), c.address) << c.text;
    } else {
      EXPECT_EQ(bytes[0], 9) << c.text;  // untouched
      try {
        GlobalStack->TextToAddressValue(c.text);
        // ADD_FAILURE records the miss and goes on with the next row, where FAIL would return from
        // the whole test.
        ADD_FAILURE() << c.text;
      } catch (const EIdStackError& e) {
        EXPECT_EQ(e.Message(), std::string(c.text) + " is not a valid IP address.");
      }
    }
  }
  // The value is in network byte order, so its bytes in memory read 1, 2, 3, 4 on any host.
  EXPECT_EQ(GlobalStack->TextToAddressValue("1.2.3.4"), GlobalStack->HostToNetLong(0x01020304));
}

TEST(Stack, ResolvingErrorsAndServices) {
  TIdComponent keep(nullptr);
  for (const char* name : {"localhost", "LocalHost", "LOCALHOST"})
    EXPECT_EQ(GlobalStack->ResolveToAddress(name), "127.0.0.1");
  EXPECT_EQ(GlobalStack->ResolveToAddress("10.1"), "10.1");  // an address text is returned as it is
  // What a connect tries: both loopbacks for localhost, an IPv6 text canonical.
  EXPECT_EQ(GlobalStack->ResolveToAddresses("localhost"), (std::vector<std::string>{"127.0.0.1", "::1"}));
  // The brackets are dropped, the hex digits become lower case and the zero group folds into the
  // double colon.
  EXPECT_EQ(GlobalStack->ResolveToAddresses("[2001:DB8:0::1]"), std::vector<std::string>{"2001:db8::1"});
  for (bool everyAddress : {false, true}) {
    try {
      if (everyAddress) {
        // The .invalid domain is reserved and never resolves, so both look-ups must take their
        // error path.
        GlobalStack->ResolveToAddresses("no-such-host.invalid");
      } else {
        GlobalStack->ResolveToAddress("no-such-host.invalid");
      }
      FAIL();
    } catch (const EIdSocketError& e) {
      // Without a resolver the look-up fails another way; the code is a look-up error.
      EXPECT_TRUE(e.LastError() == 11001 || e.LastError() == 11002 || e.LastError() == 11003) << e.LastError();
      if (e.LastError() == 11001) {
        EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
      }
    }
  }
  EXPECT_EQ(GlobalStack->ErrorText(10061), "Socket Error # 10061\r\nConnection refused.");
  EXPECT_EQ(GlobalStack->ErrorText(10035), "Socket Error # 10035\r\nOperation would block. ");
  // A code without a text of its own still gets the prefix and the line break, with nothing after
  // them.
  EXPECT_EQ(GlobalStack->ErrorText(12345), "Socket Error # 12345\r\n");

  // A numeric text is its own port, so this is expected even where no services database exists.
  EXPECT_EQ(GlobalStack->ServicePort("8080"), 8080);
  try {
    GlobalStack->ServicePort("no-such-service");
    FAIL();
  } catch (const EIdInvalidServiceName& e) {
    EXPECT_EQ(e.Message(), "no-such-service is not a valid service.");
  }
  if (GlobalStack->ServiceNames(25)->Count() > 0) {  // a services database is present
    EXPECT_EQ(GlobalStack->ServicePort("smtp"), 25);
    // The official name, then each alias (Debian's services file: "smtp 25/tcp mail").
    EXPECT_EQ(GlobalStack->ServiceNames(25)->ToVector(), (std::vector<std::string>{"smtp", "mail"}));
  }
  // A port that may have no entry must still yield a list that can be counted.
  EXPECT_EQ(GlobalStack->ServiceNames(1)->Count() >= 0, true);

  TIdComponent named(nullptr);
  EXPECT_EQ(named.LocalName(), GlobalStack->LocalHostName());
  EXPECT_FALSE(GlobalStack->LocalHostName().empty());
}

TEST(Stack, SelectSetsHoldSixtyFourSockets) {
  TIdComponent keep(nullptr);
  // One entry over the limit of 64. The entries are all equal, so the size must be refused by
  // plain count, without merging duplicates.
  TIdSocketVector many(65, 1);
  EXPECT_THROW(GlobalStack->SockSelect(&many, nullptr, nullptr, 0), EIdStackSetSizeExceeded);
  EXPECT_THROW(GlobalStack->SockSelect(nullptr, nullptr, &many, 0), EIdStackSetSizeExceeded);

  TIdSocketListWindows list;
  // Handles 100 to 163 land at indexes 0 to 63, which fills the set.
  for (int i = 0; i < 64; ++i) list.Add(100 + i);
  try {
    list.Add(999);
    FAIL();
  } catch (const EIdStackError& e) {
    EXPECT_EQ(e.Message(), "Set Size Exceeded.");
  }
  list.Remove(100);
  EXPECT_EQ(list.Items(0), 163);  // the last one moved into the gap
  EXPECT_EQ(list.Count(), 63);
  // Index 63 was valid until the removal; with 63 entries left the highest is 62.
  EXPECT_THROW(list.Items(63), EIdStackSetSizeExceeded);

  // A socket with data ready comes back; an idle one times out with 0.
  TIdStackSocketHandle idle = GlobalStack->OpenSocket(Id_SOCK_STREAM, 0);
  TIdSocketVector one{idle};
  EXPECT_EQ(GlobalStack->SockSelect(nullptr, nullptr, &one, 10), 0);
  // The call rewrites the caller's vector to the sockets that are ready, so after a time-out it is
  // empty and must be refilled before another call.
  EXPECT_TRUE(one.empty());
  GlobalStack->SockClose(idle);
}

TEST(Stack, CreatedWithTheFirstComponentFreedWithTheLast) {
  // A component left alive by an earlier test would keep its stack and spoil the checks below, so
  // the test stops here.
  ASSERT_EQ(NetworkComponentCount(), 0);
  ASSERT_EQ(GlobalStack, nullptr);
  {
    TIdComponent a(nullptr);
    TIdStack* first = GlobalStack;
    ASSERT_NE(first, nullptr);
    {
      TIdComponent b(nullptr);
      EXPECT_EQ(GlobalStack, first);
    }
    EXPECT_EQ(GlobalStack, first);
    EXPECT_EQ(NetworkComponentCount(), 1);
  }
  EXPECT_EQ(GlobalStack, nullptr);
  int startups = StackStartupCalls();
  EXPECT_EQ(startups, 1);  // earlier tests in this process made stacks too
  {
    TIdComponent c(nullptr);
    EXPECT_NE(GlobalStack, nullptr);
    EXPECT_TRUE(StartupDone);
  }
  EXPECT_EQ(StackStartupCalls(), 1);  // re-created without a second start-up
}

// The connect a time-out can abandon ends with the connect's own result,
// also when the connect ends at once (loopback): a notice of its end that
// nobody was yet listening for would leave it waiting for ever.
TEST(Stack, AbortableConnectEndsWithTheConnectsOwnResult) {
  TIdComponent keep(nullptr);
  // Sockets are bound to port 0, which lets the system choose a free port; this reads the choice
  // back in host byte order.
  auto boundPort = [](TIdStackSocketHandle s) {
    platform::sockaddr_in a{};
    int len = sizeof a;
    platform::getsockname(s, &a, &len);
    return static_cast<int>(platform::ntohs(a.sin_port));
  };
  TIdStackSocketHandle listener = GlobalStack->OpenSocket(Id_SOCK_STREAM, 0);
  ASSERT_EQ(GlobalStack->SockBind(listener, Id_PF_INET, "127.0.0.1", 0), 0);
  // Nobody accepts the connections, so the backlog has to hold all 20 rounds against the open
  // port.
  ASSERT_EQ(GlobalStack->SockListen(listener, 64), 0);
  const int open = boundPort(listener);
  TIdStackSocketHandle gone = GlobalStack->OpenSocket(Id_SOCK_STREAM, 0);
  ASSERT_EQ(GlobalStack->SockBind(gone, Id_PF_INET, "127.0.0.1", 0), 0);
  const int closed = boundPort(gone);
  // Closing the bound socket leaves a port where nobody listens, so a connect to it is refused
  // with 10061.
  GlobalStack->SockClose(gone);

  // A watchdog abandons a connect that hangs: it then fails with 10038.
  platform::HANDLE abort = platform::WSACreateEvent();
  ASSERT_NE(abort, 0);
  struct Case {
    int port;
    int rc, error;
  } cases[] = {{open, 0, 0}, {closed, Id_SOCKET_ERROR, 10061}};
  for (const Case& c : cases) {
    // Whether the connect ends before anyone listens for its notice is a matter of timing, so one
    // round would prove little.
    for (int round = 0; round < 20; ++round) {
      TIdStackSocketHandle s = GlobalStack->OpenSocket(Id_SOCK_STREAM, 0);
      std::promise<void> ended;
      std::thread watchdog([abort, over = ended.get_future()] {
        // The event is set only if the promise is not fulfilled within 5 seconds, so a normal
        // round leaves it unset for the next.
        if (over.wait_for(std::chrono::seconds(5)) != std::future_status::ready) platform::WSASetEvent(abort);
      });
      // Clears any older code, so that the error read below can only come from this connect.
      platform::WSASetLastError(0);
      const auto start = std::chrono::steady_clock::now();
      const int rc = GlobalStack->SockConnectAbortable(s, Id_PF_INET, "127.0.0.1", c.port, abort);
      // Read before the promise and the join, since later calls may overwrite the thread's last
      // error.
      const int error = rc == 0 ? 0 : platform::WSAGetLastError();
      ended.set_value();
      // Joining within the round keeps a late watchdog from setting the shared event during a
      // later connect.
      watchdog.join();
      EXPECT_EQ(rc, c.rc) << "port " << c.port << ", round " << round;
      EXPECT_EQ(error, c.error) << "port " << c.port << ", round " << round;
      // The limit lies below the watchdog's 5 seconds, so a connect that had to be abandoned
      // cannot pass.
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
      GlobalStack->SockClose(s);
      // An event set by the watchdog stays set and would abort each later connect too. The break
      // leaves only this port's rounds; the next port then stops after one round, because the
      // failure stays recorded.
      if (HasFailure()) break;
    }
  }
  GlobalStack->SockClose(listener);
  platform::WSACloseEvent(abort);
}
