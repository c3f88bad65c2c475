// The fetching half of the quote cycle over https in the window
// (offscreen): the quote from nginx over HTTPS and through the 301 of its
// http address, no quote (and the reason from "--once") for a certificate
// that fails, the fetch bound on a handshake that stalls, and a click
// during a TLS fetch. The window's client is given the test CA as its
// CAFile (the system's store cannot take it on both systems).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/application.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/fetch_form.h"
#include "tests/http/tls_peers.h"

using httptest::HttpsNginx;
using httptest::Reply;
using httptest::TlsScriptServer;
namespace fs = std::filesystem;

namespace {

const char* const kQuote = httptest::kShownQuote;
using httptest::FetchForm;
using httptest::SamplePage;

class HttpsFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { NewForm(); }
  void NewForm() {
    form = std::make_unique<FetchForm>();
    form->NMHTTP1->SetCAFile(httptest::TestCA());
  }
  void ClickStart() { form->Button1->SimulateClick(); }
  std::unique_ptr<FetchForm> form;
  CapturedErrors errors;
};

TEST_F(HttpsFetchTest, QuoteOverHttpsAndThroughTheRedirectFromHttp) {
  HttpsNginx nginx("good", true);
  EXPECT_TRUE(form->NMHTTP1->AllowSecure());
  EXPECT_FALSE(form->NMHTTP2->AllowSecure());  // never used: as designed
  for (const std::string& url : {nginx.Url(QuotePagePath), nginx.PlainUrl(QuotePagePath)}) {
    SCOPED_TRACE(url);
    form->QuotePageUrl = url;
    form->RichEdit1->SetText("");
    EXPECT_TRUE(form->FetchQuote());
    EXPECT_EQ(form->RichEdit1->Text(), kQuote);
    EXPECT_EQ(form->FetchFailure, "");
    EXPECT_FALSE(form->NMHTTP1->Connected());
  }
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(HttpsFetchTest, FailedCertificateEndsTheCycleSilentlyAndOnceTellsWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"other", "TLS: the certificate is not valid for the host name 127.0.0.1"},
      {"expired", "TLS: the certificate of 127.0.0.1 has expired"},
      {"self", "TLS: the certificate of 127.0.0.1 is self-signed and not trusted"},
  };
  for (const auto& [certificate, reason] : cases) {
    SCOPED_TRACE(certificate);
    HttpsNginx nginx(certificate);
    form->QuotePageUrl = nginx.Url(QuotePagePath);
    form->RichEdit1->SetText("old text");
    ClickStart();
    EXPECT_EQ(form->RichEdit1->Text(), "");
    EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
    EXPECT_EQ(form->FetchFailure.rfind("quote page " + form->QuotePageUrl + ": " + reason, 0), 0u)
        << form->FetchFailure;
    EXPECT_TRUE(errors.empty()) << errors.front();  // no error box, nothing mailed
  }

  // "--once": the same silent end of the cycle, and the reason on stderr.
  HttpsNginx expired("expired");
  testsupport::TempDir tempDir(testsupport::TempDir::Private);
  const fs::path dir = tempDir.Path();
  const fs::path previous = fs::current_path();
  fs::current_path(dir);
  {
    std::ofstream settings("data.dat", std::ios::binary);
    for (int line = 1; line <= 19; ++line) settings << (line == 7 ? "600000" : "x@example.com") << "\r\n";
  }
  fs::permissions("data.dat", fs::perms::owner_read | fs::perms::owner_write);
  NewForm();
  form->QuotePageUrl = expired.Url(QuotePagePath);
  std::ostringstream out, err;
  const int status = RunCycleOnce(form.get(), out, err);
  fs::current_path(previous);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out.str(), "text: \ncaption: Tervolin by Oskwel\n");
  EXPECT_EQ(err.str().rfind(
                "tervolin: quote page " + form->QuotePageUrl + ": TLS: the certificate of 127.0.0.1 has expired (", 0),
            0u)
      << err.str();
  EXPECT_EQ(err.str(), "tervolin: " + form->FetchFailure + "\n");
}

TEST_F(HttpsFetchTest, HandshakeThatStallsIsCutAtTheFetchBound) {
  httptest::TlsStall stall;
  HttpsNginx nginx;
  form->FetchTimeLimitMs = 800;
  form->QuotePageUrl = stall.Url(QuotePagePath);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(form->FetchQuote());
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(700));
  EXPECT_LT(took, std::chrono::seconds(20));  // hang guard
  EXPECT_EQ(form->FetchFailure, "quote page " + form->QuotePageUrl + ": TLS handshake aborted");
  EXPECT_FALSE(form->NMHTTP1->Connected());
  EXPECT_FALSE(form->FetchLimitTimer->Enabled());
  // The next cycle works again.
  form->QuotePageUrl = nginx.Url(QuotePagePath);
  EXPECT_TRUE(form->FetchQuote());
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

// A relay that cuts the page and ends the connection without TLS's close
// notice: the page has no Content-Length, so only the notice tells its end.
// Before, the cut page counted as complete and its quote was shown (and
// mailed). With the notice the same page is the quote.
TEST_F(HttpsFetchTest, PageEndedWithoutTheCloseNoticeIsNoQuote) {
  const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + SamplePage();
  const std::string cut = page.substr(0, page.find("opened portfolio") + 24);
  TlsScriptServer cutter({Reply{.raw = cut, .mode = "cut"}});
  form->QuotePageUrl = cutter.Url(QuotePagePath);
  EXPECT_FALSE(form->FetchQuote());
  EXPECT_EQ(form->FetchFailure, "quote page " + form->QuotePageUrl +
                                    ": Response body cut short: the server ended TLS without a close notice");
  EXPECT_EQ(form->RichEdit1->Text(), "");
  EXPECT_EQ(form->NMHTTP1->Body(), cut.substr(cut.find("\r\n\r\n") + 4));  // what came is kept

  TlsScriptServer whole({Reply{.raw = page}});
  form->QuotePageUrl = whole.Url(QuotePagePath);
  EXPECT_TRUE(form->FetchQuote()) << form->FetchFailure;
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST_F(HttpsFetchTest, ClickDuringATlsFetchEndsItsOwnCycleAndTheFirstCompletes) {
  // The handshake waits a second: the click comes in the middle of it.
  TlsScriptServer server({Reply{.raw = "HTTP/1.0 200 OK\r\n\r\n" + SamplePage()}}, 1.0);
  httptest::ExpectClickDuringAFetchEndsItsOwnCycle(*form, server.Url(QuotePagePath), server, errors);
}

}  // namespace
