// The fetching half of the quote cycle in the window, offscreen, against
// local servers: the quote in the box, the silent end of a failed download,
// the bound on a download, and a click that starts a second cycle while the
// first one waits.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "framework/application.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/fetch_form.h"
#include "tests/http/http_peers.h"

using httptest::Reply;
using httptest::ScriptServer;

namespace {

const char* const kQuote = httptest::kShownQuote;
using httptest::FetchForm;
using httptest::SamplePage;

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { form = std::make_unique<FetchForm>(); }
  void TearDown() override { form.reset(); }
  std::unique_ptr<FetchForm> form;
  CapturedErrors errors;
};

TEST_F(FetchTest, QuoteOfTheSamplePageFromNginxAppearsInTheBox) {
  httptest::Nginx nginx;
  form->QuotePageUrl = nginx.Url(QuotePagePath);
  form->RichEdit1->SetText("left over");
  EXPECT_TRUE(form->FetchQuote());
  EXPECT_EQ(form->RichEdit1->Text(), std::string("left_over_") + (kQuote + 1));  // the box's text, a blank, the quote
  form->RichEdit1->SetText("");                                                  // as the cycle does first
  EXPECT_TRUE(form->FetchQuote());
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  // A picture of the window with the quote, for a person to look at.
  EXPECT_TRUE(SaveFormPicture(form.get(), TERVOLIN_HTTP_APP_TEST_OUTPUT_DIR "/window_with_quote.png"));
  EXPECT_FALSE(form->NMHTTP1->Connected());
  EXPECT_TRUE(errors.empty());
}

TEST_F(FetchTest, ExactRequestOfTheCycle) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + SamplePage()}});
  form->QuotePageUrl = server.Url(QuotePagePath);
  EXPECT_TRUE(form->FetchQuote());
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_EQ(server.NextRequest(),
            "GET /notowania/ind_warset.shtml HTTP/1.0\r\n"
            "Host: 127.0.0.1\r\n"
            "Accept: www/source, text/html, video/mpeg, image/jpeg, image/x-tiff\r\n"
            "Accept: image/x-rgb, image/x-xbm, image/gif, */*, application/postscript\r\n"
            "Content-type: application/x-www-form-urlencoded\r\n"
            "\r\n");
  // The design settings of both clients.
  for (TNMHTTP* http : {form->NMHTTP1, form->NMHTTP2}) {
    EXPECT_EQ(http->TimeOut(), 0);
    EXPECT_EQ(http->ReportLevel(), 0);
    EXPECT_EQ(http->Proxy(), "");
    EXPECT_FALSE(http->InputFileMode());
    EXPECT_FALSE(http->OutputFileMode());
  }
  EXPECT_EQ(form->NMHTTP2->Body(), "Default.htm");
  EXPECT_EQ(form->NMHTTP2->Header(), "Head.txt");
}

TEST_F(FetchTest, UnreachableServerEndsTheCycleSilently) {
  int closedPort;
  {
    ScriptServer gone({Reply{}}, 1);
    closedPort = gone.Port();
  }
  form->QuotePageUrl = "http://127.0.0.1:" + std::to_string(closedPort) + QuotePagePath;
  form->RichEdit1->SetText("old text");
  form->Button1->SimulateClick();
  EXPECT_EQ(form->RichEdit1->Text(), "");
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  EXPECT_TRUE(errors.empty()) << errors.front();  // no error box, nothing mailed
}

TEST_F(FetchTest, DownloadThatNeverEndsIsCutAtTheBound) {
  // A server that accepts and never answers, and one that trickles its page
  // for ever: NMHTTP1's TimeOut 0 alone would wait for both without end.
  ScriptServer silent({Reply{.mode = "silent"}});
  ScriptServer trickle(
      {Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 't'), .mode = "trickle", .delay = 0.05}});
  form->FetchTimeLimitMs = 800;
  for (ScriptServer* server : {&silent, &trickle}) {
    form->QuotePageUrl = server->Url(QuotePagePath);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(form->FetchQuote());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_LT(took, std::chrono::seconds(20));  // hang guard
    EXPECT_FALSE(form->NMHTTP1->Connected());
    EXPECT_FALSE(form->FetchLimitTimer->Enabled());
    EXPECT_EQ(form->RichEdit1->Text(), "");
  }
  // The next cycle works again.
  ScriptServer fine({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + SamplePage()}});
  form->QuotePageUrl = fine.Url(QuotePagePath);
  EXPECT_TRUE(form->FetchQuote());
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_EQ(FetchTimeLimit, 60000);
  EXPECT_TRUE(errors.empty());
}

// Regression: when the limit's tick and a cycle's tick (or a click) were
// handled in one pass of the loop, the nested cycle re-armed and disarmed the
// limit, and its refused Get cleared the cancel the limit had just made: the
// download then waited without end, and every later cycle ended at once.
TEST_F(FetchTest, BoundHoldsWhateverCycleRunsInThePassThatEndsTheDownload) {
  // The server goes away after its lifetime, which turns a hang into a late
  // end here.
  ScriptServer silent({Reply{.mode = "silent"}}, 10);
  ScriptServer fine({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + SamplePage()}});
  form->FetchTimeLimitMs = 500;
  const TNotifyEvent limit = form->FetchLimitTimer->OnTimer;
  for (bool cycleFirst : {false, true}) {
    SCOPED_TRACE(cycleFirst ? "cycle, then the limit" : "the limit, then a cycle");
    form->FetchLimitTimer->OnTimer = [&](TObject* sender) {
      if (cycleFirst) form->Timer1->OnTimer(form->Timer1);
      limit(sender);
      if (!cycleFirst) form->Button1->SimulateClick();
    };
    form->QuotePageUrl = silent.Url(QuotePagePath);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(form->FetchQuote());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(form->FetchLimitTimer->Enabled());
    // The next cycle fetches normally.
    form->QuotePageUrl = fine.Url(QuotePagePath);
    form->RichEdit1->SetText("");
    EXPECT_TRUE(form->FetchQuote());
    EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(FetchTest, ClickDuringAWaitingFetchEndsItsOwnCycleAndTheFirstCompletes) {
  ScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + SamplePage(), .wait = 1.0}});
  httptest::ExpectClickDuringAFetchEndsItsOwnCycle(*form, server.Url(QuotePagePath), server, errors);
}

}  // namespace
