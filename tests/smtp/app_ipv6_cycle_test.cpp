// A whole quote cycle on an IPv6-only network ("tervolin --once" as the
// program runs it): the page from a server on ::1, the mail to aiosmtpd on
// ::1, by name (a name that has ::1 only) and by the literal in the URL and
// in line 13 of data.dat. Runs in network and mount namespaces of the
// test's own (tests/support/in-ipv6-network.sh only); elsewhere it is skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/sysutils.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/http_peers.h"
#include "tests/smtp/smtp_peers.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

// The window needs the toolkit, offscreen (this test runs on Linux only).
[[maybe_unused]] ::testing::Environment* const ui_environment = AddUiEnvironment(/*offscreen=*/true);

std::string Network() {
  const char* mode = std::getenv("TERVOLIN_NETWORK");
  return mode ? mode : "";
}

// data.dat in the current folder, with `server` as line 13.
void WriteSettings(const std::string& server) {
  std::ofstream out("data.dat", std::ios::binary);
  const std::string lines[] = {"Tervolin", "", "Recipient:", "48600100200@sms.example.com", "", "Interval:",
                               "600000", "", "Sender:", "tervolin@example.com", "", "SMTP server:", server,
                               "", "User:", "user", "", "Password:", "secret"};
  for (const auto& l : lines) out << l << "\r\n";
}

TEST(IPv6OnlyQuoteCycle, PageAndMailByNameAndByLiteral) {
  if (Network() != "only") GTEST_SKIP() << "runs in an IPv6-only namespace (in-ipv6-network.sh only)";
  testsupport::TempDir dir;
  const fs::path oldDir = fs::current_path();
  fs::current_path(dir.Path());
  SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(14, 5, 9, 0); });
  httptest::ScriptServer page({httptest::Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + httptest::SamplePage()}}, 60,
                              "\"bind\":\"::1\",");
  smtptest::Sink sink("user", "secret", {"--listen", "::1"});
  const std::string pagePort = std::to_string(page.Port()), mailPort = std::to_string(sink.Port());
  const struct {
    std::string page, line13;
  } cases[] = {
      // A name is no loopback address: the clear must be allowed in line 13.
      {"http://v6only.test:" + pagePort, "smtp://v6only.test:" + mailPort},
      {"http://[::1]:" + pagePort, "[::1]:" + mailPort},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " / " + c.line13);
    ++n;
    WriteSettings(c.line13);
    auto form = std::make_unique<TForm1>(nullptr);
    form->QuotePageUrl = c.page + QuotePagePath;
    std::ostringstream out, err;
    EXPECT_EQ(RunCycleOnce(form.get(), out, err), 0);
    EXPECT_EQ(out.str(), "text: _2345,67_+1,23%_14:05:09\ncaption: Last SMS at 14:05:09\n");
    EXPECT_EQ(err.str(), "");
    EXPECT_NE(sink.Message(n).find("_2345,67_+1,23%_14:05:09"), std::string::npos) << sink.Message(n);
    EXPECT_NE(page.NextRequest().find("\r\nHost: " + c.page.substr(7, c.page.rfind(':') - 7) + "\r\n"),
              std::string::npos);
  }
  SetClockForTesting(nullptr);
  fs::current_path(oldDir);
}

}  // namespace
