// The whole quote cycle in the window (offscreen) against hostile servers:
// each must end within its bound with the designed outcome - a silent end
// (no error box, nothing mailed) or one error box - with peak memory
// bounded, and the next cycle against sound servers must work again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "framework/sysutils.h"
#include "http/nm_http.h"
#include "tests/app/ui_fixture.h"
#include "tests/smtp/app_mailing_fixture.h"
#include "tests/http/http_peers.h"
#include "tests/smtp/process_figures.h"
#include "tests/smtp/smtp_peers.h"

using httptest::Reply;
using httptest::ScriptServer;
using processfigures::ResetPeakMemory;
using processfigures::StatusKib;
using testsupport::PeerProcess;
namespace fs = std::filesystem;

namespace {

// Drives one form through a table of bad peers and checks how each cycle ends. A row replaces
// either the page server or the mail server with a scripted one, while the other side stays sound,
// so a failure can be traced to one protocol. The form, the box catcher and the mail sink live
// through the whole loop, so results are judged against values taken just before the click. After
// each row the same form is pointed back at the sound servers and clicked again, which shows that
// nothing from the failed cycle lingers.
enum Outcome { kSilent, kNoBox, kBox };

struct Case {
  const char* name;
  std::vector<Reply> http;  // empty: the sample page from nginx
  std::string smtp;         // a script for the scripted server; empty: the sink
  Outcome outcome;
  std::string box;                // how the error box's text ends, when it matters
  int boundMs;                    // the documented bound of this case, as shortened here
  // Last and defaulted, so a row names it only when it needs more: the endless body may fill the
  // client's body limit before it is stopped, so that limit is added to the usual 16 MiB.
  long peakBoundKib = 16 * 1024;  // what the cycle may add to resident memory
};

}  // namespace

TEST(HostilePeers, EachEndsWithinItsBoundAndTheNextCycleWorks) {
  smtptest::TempDir dir(smtptest::TempDir::Private);  // the folder of data.dat
  const fs::path oldDir = fs::current_path();
  fs::current_path(dir.Path());
  apptest::WriteSettings("127.0.0.1");
  // Fixes the program's clock only; the durations below come from steady_clock and still run.
  SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(14, 5, 9, 0); });

  PeerProcess nginx({PeerProcess::Python(), PeerProcess::PeersDir() + "/http_nginx.py", "--lifetime", "300"});
  const std::string pageUrl = "http://127.0.0.1:" + std::to_string(nginx.Port()) + QuotePagePath;
  const std::string page = httptest::ReadFile(PeerProcess::PeersDir() + "/http_site/notowania/ind_warset.shtml");
  smtptest::Sink sink("user", "secret");

  auto form = std::make_unique<TForm1>(nullptr);
  form->DoCreate();
  // The bounds, shortened: 60 s for a download, 30 s to connect and 60 s per
  // SMTP reply in the program.
  form->FetchTimeLimitMs = 1500;
  form->SmtpConnectTimeoutMs = 1000;
  form->IdSMTP1->SetSilentPeerTimeout(1000);
  ErrorBoxCatcher boxes;
  int mailed = 0;
  auto click = [&] { form->Button1->SimulateClick(); };

  const std::string ok = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
  // The garbage reply gives its length, 15, because it contains a zero byte at which a plain C
  // string would end.
  const Case cases[] = {
      {"HTTP: silent after accept", {Reply{.mode = "silent"}}, "", kSilent, "", 1500},
      {"HTTP: a byte a second", {Reply{.raw = ok + page, .mode = "trickle", .delay = 1.0}}, "", kSilent, "", 1500},
      {"HTTP: endless header", {Reply{.raw = "HTTP/1.0 200 OK\r\n", .mode = "endless"}}, "", kSilent, "", 1500},
      {"HTTP: endless header lines",
       {Reply{.raw = "HTTP/1.0 200 OK\r\n", .mode = "endless", .fill = std::string(1000, 'X') + ": y\r\n"}},
       "",
       kSilent,
       "",
       1500},
      {"HTTP: 1 GiB announced, small body",
       {Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Length: 1073741824\r\n\r\n" + page}},
       "",
       kNoBox,
       "",
       1500},
      {"HTTP: endless body",
       {Reply{.raw = ok, .mode = "endless"}},
       "",
       kSilent,
       "",
       1500,
       TNMHTTP::kDefaultMaxBodySize / 1024 + 16 * 1024},
      {"HTTP: reset in the body",
       {Reply{.raw = ok + page.substr(0, page.size() / 2), .mode = "reset"}},
       "",
       kNoBox,
       "",
       1500},
      {"HTTP: redirect circle",
       {Reply{.raw = "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{port}/again\r\n\r\n"}},
       "",
       kSilent,
       "",
       1500},
      {"HTTP: garbage instead of a response",
       {Reply{.raw = std::string("\x16\x03\x01\x00\xff garbage\0\n", 15)}},
       "",
       kNoBox,
       "",
       1500},
      {"SMTP: silent greeting", {}, R"({"greeting":"SILENT"})", kBox, "stopped answering (Read Timeout)", 1000},
      {"SMTP: garbage greeting", {}, R"({"greeting":"\u0016\u0003\u0001 no mail here"})", kBox, "", 1000},
      {"SMTP: endless multi-line reply", {}, R"({"replies":{"EHLO":[{"endless":"250-x"}]}})", kBox, "", 1000},
      {"SMTP: refused login",
       {},
       R"({"replies":{"AUTH_PASS":["535 5.7.8 Authentication credentials invalid"]}})",
       kBox,
       "The server said: 535 5.7.8 Authentication credentials invalid",
       1000},
      {"SMTP: stops reading in the data",
       {},
       R"({"deaf_after_data":true})",
       kBox,
       "stopped answering (Read Timeout)",
       1000},
      {"SMTP: closes after DATA", {}, R"({"replies":{"DATA":["CLOSE"]}})", kBox, "", 1000},
      {"SMTP: trickled replies", {}, R"({"split":true})", kNoBox, "", 1000},
  };

  std::printf("%-40s %9s %11s\n", "hostile peer", "ms", "peak KiB");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ScriptServer> http;
    std::unique_ptr<smtptest::Scripted> smtp;
    if (!c.http.empty()) http = std::make_unique<ScriptServer>(c.http);
    if (!c.smtp.empty()) smtp = std::make_unique<smtptest::Scripted>(c.smtp);
    form->QuotePageUrl = http ? http->Url(QuotePagePath) : pageUrl;
    form->IdSMTP1->SetPort(smtp ? smtp->Port() : sink.Port());
    // A marker: the sound cycle of the previous row leaves its own caption, so without this an
    // untouched caption could not be recognised.
    form->SetCaption("before");
    const std::size_t boxesBefore = boxes.boxes.size();
    const int messagesBefore = sink.MessageCount();

    // The kernel's peak figure only grows until it is reset, so one hungry row would otherwise
    // count against all the later ones.
    ResetPeakMemory();
    const long rssBefore = StatusKib("VmRSS");
    const auto start = std::chrono::steady_clock::now();
    click();
    const long tookMs = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Peak minus the resident size before the click, so what the test process already held is not
    // charged to the row.
    const long peakKib = StatusKib("VmHWM") - rssBefore;
    std::printf("%-40s %9ld %11ld\n", c.name, tookMs, peakKib);

    // The 2000 ms are slack for a busy machine: a 1500 ms row has to finish in under 3500 ms.
    EXPECT_LT(tookMs, c.boundMs + 2000);
    // Where freed memory is held back, it stays resident and the bound doubles, from 16384 to
    // 32768 KiB for an ordinary row.
    EXPECT_LT(peakKib, processfigures::kFreedMemoryIsQuarantined ? 2 * c.peakBoundKib : c.peakBoundKib);
    const std::size_t newBoxes = boxes.boxes.size() - boxesBefore;
    if (c.outcome == kBox) {
      // Has to stop the test, since back() below needs at least one box.
      ASSERT_EQ(newBoxes, 1u);
      if (!c.box.empty()) {
        const std::string& box = boxes.boxes.back().second;
        // Compares only the ending. The min keeps the unsigned subtraction from wrapping: a
        // 10-character box against a 32-character ending starts at 0 and fails as a plain
        // mismatch.
        EXPECT_EQ(box.substr(box.size() - std::min(box.size(), c.box.size())), c.box) << box;
      }
      EXPECT_EQ(form->Caption(), "before");
    } else {
      EXPECT_EQ(newBoxes, 0u);
    }
    // kNoBox rows skip this block: for them only the absence of a box is fixed, not the caption,
    // the text or the mail count.
    if (c.outcome == kSilent) {
      EXPECT_EQ(form->Caption(), "before");
      EXPECT_EQ(form->RichEdit1->Text(), "");
      EXPECT_EQ(sink.MessageCount(), messagesBefore);
    }
    // Holds for every outcome, as the next click reuses these same two components.
    EXPECT_FALSE(form->NMHTTP1->Connected());
    EXPECT_FALSE(form->IdSMTP1->Connected());

    // The next cycle, against sound servers, works.
    form->QuotePageUrl = pageUrl;
    form->IdSMTP1->SetPort(sink.Port());
    click();
    EXPECT_EQ(form->Caption(), apptest::CaptionAfterMailing());
    // The sound cycle may add no box of its own to those the hostile one raised.
    EXPECT_EQ(boxes.boxes.size(), boxesBefore + newBoxes);
    ++mailed;
  }
  EXPECT_GT(mailed, 0);
  // Destroyed by hand, as locals die in reverse order and the box catcher, declared later, would
  // otherwise go before the form.
  form.reset();
  SetClockForTesting(nullptr);
  // Leaves the temporary folder before the destructor of dir runs at the closing brace.
  fs::current_path(oldDir);
}
