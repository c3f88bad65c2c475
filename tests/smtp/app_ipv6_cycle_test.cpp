// A whole quote cycle over IPv6 ("tervolin --once" as the program runs it):
// the page from the scripted server, the mail to aiosmtpd, each in network
// and mount namespaces of the test's own (tests/support/in-ipv6-network.sh):
//   only         both peers on ::1, by name (a name that has ::1 only) and
//                by the literal in the URL and in line 13 of data.dat;
//   dual, dual4  a name with both ::1 and 127.0.0.1 where the family the
//                system prefers is silent (::1 in dual, 127.0.0.1 in
//                dual4): both peers listen on the other family only, and
//                the cycle must mail well inside bounds tightened to 3 s.
// Outside such a namespace it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/sysutils.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/http_peers.h"
#include "tests/smtp/app_mailing_fixture.h"
#include "tests/smtp/smtp_peers.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The window needs the toolkit (offscreen under Qt).
[[maybe_unused]] ::testing::Environment* const ui_environment = AddUiEnvironment(/*offscreen=*/true);

std::string Network() {
  const char* mode = std::getenv("TERVOLIN_NETWORK");
  return mode ? mode : "";
}

using apptest::WriteSettings;

// A silent peer (tests/peers/silent_listener.py) on `address` and `port`.
std::unique_ptr<testsupport::PeerProcess> SilentOn(const std::string& address, int port) {
  return std::make_unique<testsupport::PeerProcess>(std::vector<std::string>{
      testsupport::PeerProcess::Python(), testsupport::PeerProcess::PeersDir() + "/silent_listener.py", "--bind",
      address, "--port", std::to_string(port)});
}

TEST(QuoteCycleOverIPv6, PageAndMailInEveryNetwork) {
  const std::string network = Network();
  if (network != "only" && network != "dual" && network != "dual4")
    GTEST_SKIP() << "runs in a namespace of in-ipv6-network.sh (only, dual or dual4)";
  const bool dual = network != "only";
  // Where the peers answer, and the family the system tries first (dual only).
  const std::string live = network == "dual" ? "127.0.0.1" : "::1";
  const std::string preferred = network == "dual" ? "::1" : "127.0.0.1";
  testsupport::TempDir dir(testsupport::TempDir::Private);
  const fs::path oldDir = fs::current_path();
  fs::current_path(dir.Path());
  SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(14, 5, 9, 0); });
  const std::vector<httptest::Reply> pages(2,
                                           httptest::Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + httptest::SamplePage()});
  httptest::ScriptServer page(pages, 60, "\"bind\":" + httptest::JsonText(live) + ",");
  smtptest::Sink sink("user", "secret", {"--listen", live});
  // The preferred family's address of the same ports never answers.
  std::unique_ptr<testsupport::PeerProcess> silentPage, silentMail;
  if (dual) {
    silentPage = SilentOn(preferred, page.Port());
    silentMail = SilentOn(preferred, sink.Port());
  }
  const std::string pagePort = std::to_string(page.Port()), mailPort = std::to_string(sink.Port());
  struct Case {
    std::string page, line13;
  };
  // A name is no loopback address: the clear must be allowed in line 13.
  std::vector<Case> cases;
  if (dual) {
    cases.push_back({"http://dual.test:" + pagePort, "smtp://dual.test:" + mailPort});
  } else {
    cases.push_back({"http://v6only.test:" + pagePort, "smtp://v6only.test:" + mailPort});
    cases.push_back({"http://[::1]:" + pagePort, "[::1]:" + mailPort});
  }
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(network + ": " + c.page + " / " + c.line13);
    ++n;
    WriteSettings(c.line13);
    auto form = std::make_unique<TForm1>(nullptr);
    form->QuotePageUrl = c.page + QuotePagePath;
    // Bounds a silent first attempt would exhaust: the race must not wait for it.
    form->FetchTimeLimitMs = 3000;
    form->SmtpConnectTimeoutMs = 3000;
    std::ostringstream out, err;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCycleOnce(form.get(), out, err), 0);
    const long long took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ MEASURED ] %s: the whole cycle took %lld ms\n", network.c_str(), took);
    // The caption's time in the user's long time format (14:05:09 under the C locale).
    EXPECT_EQ(out.str(),
              "text: _2345,67_+1,23%_14:05:09\ncaption: Last SMS at " + TimeToStr(EncodeTime(14, 5, 9, 0)) + "\n");
    EXPECT_EQ(err.str(), "");
    // Two connects, each 250 ms behind its silent first attempt.
    if (dual) {
      EXPECT_GE(took, 450);
    }
    EXPECT_LT(took, 2500);
    const smtptest::Parsed mail = smtptest::ParseWithPython(sink.Message(n));
    EXPECT_EQ(mail.defects, 0);
    ASSERT_GE(mail.headers.size(), 3u);
    EXPECT_EQ(mail.headers[0], "From: tervolin@example.com");
    EXPECT_EQ(mail.headers[2], "To: 48600100200@sms.example.com");
    ASSERT_FALSE(mail.parts.empty());
    EXPECT_EQ(mail.parts[0].payload, "_2345,67_+1,23%_14:05:09\r\n");
    EXPECT_NE(page.NextRequest().find("\r\nHost: " + c.page.substr(7, c.page.rfind(':') - 7) + "\r\n"),
              std::string::npos);
  }
  SetClockForTesting(nullptr);
  fs::current_path(oldDir);
}

}  // namespace
