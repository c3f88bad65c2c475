// The transport's exception tree and the component base.
#include <gtest/gtest.h>

#include <vector>

#include "net/component.h"
#include "net/exceptions.h"

TEST(NetExceptions, FamiliesCatchWhatTheyShould) {
  // The narrow handler must come first, as the first one that fits wins. A result of false means
  // that the exception lies outside the stack family but still under EIdException; anything else
  // would escape and fail the test.
  auto caught_as_stack_error = [](auto&& raise) {
    try {
      raise();
    } catch (const EIdStackError&) {
      return true;
    } catch (const EIdException&) {
      return false;
    }
    return false;
  };
  EXPECT_TRUE(caught_as_stack_error([] { throw EIdStackSetSizeExceeded(); }));
  EXPECT_TRUE(caught_as_stack_error([] { throw EIdInvalidIPAddress::ForText("1.2.3.4.5"); }));
  // A socket error is not a stack error, so a handler for the one does not cover the other.
  EXPECT_FALSE(caught_as_stack_error([] { throw EIdSocketError(10061, "x"); }));

  auto caught_as_connection_error = [](auto&& raise) {
    try {
      raise();
    } catch (const EIdTCPConnectionError&) {
      return true;
    } catch (const EIdException&) {
      return false;
    }
    return false;
  };
  EXPECT_TRUE(caught_as_connection_error([] { throw EIdNotConnected(); }));
  EXPECT_TRUE(caught_as_connection_error([] { throw EIdNoDataToRead(); }));
  // A read time-out lies outside the connection errors, so code that handles those must catch it
  // separately.
  EXPECT_FALSE(caught_as_connection_error([] { throw EIdReadTimeout(); }));

  struct {
    // The texts are compared in full because a user can see them. For a Winsock stub error the
    // last argument is added after a colon when there is one: "T" with "not started" gives "T: not
    // started", while code 0 with no text leaves the message alone.
    std::string message, expected;
  } const texts[] = {
      {EIdConnClosedGracefully().Message(), "Connection Closed Gracefully."},
      {EIdNotConnected().Message(), "Not Connected"},
      {EIdReadTimeout().Message(), "Read Timeout"},
      {EIdInvalidIPAddress::ForText("256.1.1.1").Message(), "256.1.1.1 is not a valid IP address."},
      {EIdInvalidServiceName::ForService("nosuch").Message(), "nosuch is not a valid service."},
      {EIdCanNotBindPortInRange(5000, 5010).Message(), "Can not bind in port range (5000 - 5010)"},
      {EIdInvalidPortRange(10, 5).Message(), "Invalid Port Range (10 - 5)"},
      {EIdEndOfStream("TIdTCPStream", 12).Message(), "End of stream: TIdTCPStream at 12"},
      {EIdFileNotFound::ForFile("a.txt").Message(), "File \"a.txt\" not found"},
      {EIdWS2StubError("Error on call Winsock2 library function socket", 0, "").Message(),
       "Error on call Winsock2 library function socket"},
      {EIdWS2StubError("T", 10093, "not started").Message(), "T: not started"},
      {EIdSocksServerTTLExpiredError().Message(), "TTL expired."},
  };
  for (const auto& t : texts) EXPECT_EQ(t.message, t.expected);

  try {
    throw EIdSocksAuthError();
  } catch (const EIdSocksError& e) {
    EXPECT_EQ(e.Message(), "Authentication error to socks server.");
  }
  // The empty handler is the check: if this class did not derive from the silent one, the
  // exception would leave the test body and fail it.
  try {
    throw EIdConnClosedGracefully();
  } catch (const EIdSilentException&) {
  }
  EIdProtocolReplyError reply(550, "No such user\r\n");
  EXPECT_EQ(reply.ReplyCode(), 550);
  EXPECT_EQ(EIdSocketError(10061, "m").LastError(), 10061);
}

namespace {

// Writes each work event as text, with the mode as a number: 0 for wmRead and 1 for wmWrite. One
// list thus checks order, mode and count together.
struct WorkLog {
  std::vector<std::string> events;
  // The handlers keep a pointer to this log, so it must neither move nor end while the component
  // can still report.
  void Attach(TIdComponent& c) {
    c.OnWorkBegin = [this](TObject*, TWorkMode m, std::int64_t total) {
      events.push_back("begin " + std::to_string(m) + " " + std::to_string(total));
    };
    c.OnWork = [this](TObject*, TWorkMode m, std::int64_t count) {
      events.push_back("work " + std::to_string(m) + " " + std::to_string(count));
    };
    c.OnWorkEnd = [this](TObject*, TWorkMode m) { events.push_back("end " + std::to_string(m)); };
  }
};

}  // namespace

TEST(Component, NestedWorkBracketsGiveOneBeginAndEnd) {
  TIdComponent c(nullptr);
  WorkLog log;
  log.Attach(c);
  c.ReportWork(wmWrite, 5);  // outside any bracket: ignored
  c.StartWork(wmWrite, 0);
  c.StartWork(wmWrite, 100);
  c.ReportWork(wmWrite, 10);
  c.ReportWork(wmWrite, 10);
  c.ReportWork(wmRead, 7);  // the other mode has no bracket open
  c.FinishWork(wmWrite);
  c.FinishWork(wmWrite);
  c.StartWork(wmRead, 3);
  c.ReportWork(wmRead, 3);
  c.FinishWork(wmRead);
  EXPECT_EQ(log.events, (std::vector<std::string>{"begin 1 0", "work 1 10", "work 1 20", "end 1", "begin 0 3",
                                                  "work 0 3", "end 0"}));
}

// The counts are 64-bit: a 3 GiB transfer reports its total and its running
// count past 2 GiB without wrapping.
TEST(Component, WorkCountsPassTwoGibibytes) {
  TIdComponent c(nullptr);
  WorkLog log;
  log.Attach(c);
  const std::int64_t gib = std::int64_t{1} << 30;
  c.StartWork(wmWrite, 3 * gib);
  c.ReportWork(wmWrite, 2 * gib);
  c.ReportWork(wmWrite, gib);
  c.FinishWork(wmWrite);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"begin 1 3221225472", "work 1 2147483648", "work 1 3221225472", "end 1"}));
}

TEST(Component, ReportStatusFormatsOnlyWhenObserved) {
  TIdComponent c(nullptr);
  c.ReportStatus(stResolving, "x");  // unobserved: nothing happens
  std::vector<std::pair<TIdStatus, std::string>> seen;
  c.OnStatus = [&](TObject* sender, TIdStatus s, const std::string& text) {
    // The sender must be the component itself, so that one handler can serve several.
    EXPECT_EQ(sender, &c);
    seen.emplace_back(s, text);
  };
  c.ReportStatus(stStatusText, "Encoding text");
  c.ReportStatus(stResolving, "mail.example");
  c.ReportStatus(stConnected);
  // A plain status text without an argument still raises the event, with an empty string.
  c.ReportStatus(stStatusText);
  c.ReportStatus(stStatusText, "100%s done");  // an argument is not a format
  // ASSERT stops the test here on a wrong count, as the lines below would otherwise index past the
  // end. Five also shows that the report made before the handler was set is not delivered later.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].second, "Encoding text");
  EXPECT_EQ(seen[1].second, "Resolving hostname mail.example.");
  EXPECT_EQ(seen[2].second, "Connected.");
  EXPECT_EQ(seen[3].second, "");
  EXPECT_EQ(seen[4].second, "100%s done");
}
