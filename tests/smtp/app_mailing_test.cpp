// The whole quote cycle in the window, offscreen: a click on "Start" fetches
// the sample quote page from nginx and mails it through aiosmtpd (or the
// scripted server for the failures), and the window shows what the user sees.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/once.h"
#include "app/unit1.h"
#include "framework/exception.h"
#include "tests/app/ui_fixture.h"
#include "tests/http/http_peers.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

TEST_F(MailingTest, StartMailsTheQuoteAndShowsTheTimeOfSending) {
  Sink sink("user", "secret");
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  // The design settings of the mail components.
  EXPECT_EQ(form->IdSMTP1->Port(), sink.Port());
  EXPECT_EQ(form->IdSMTP1->AuthenticationType(), atLogin);
  EXPECT_EQ(form->IdSMTP1->MaxLineAction(), maException);
  EXPECT_EQ(form->IdSMTP1->ReadTimeout(), 0);
  EXPECT_EQ(form->IdSMTP1->SilentPeerTimeout(), SmtpReplyTimeout);
  EXPECT_EQ(form->IdMessage1->Encoding(), meMIME);
  EXPECT_EQ(form->IdMessage1->AttachmentEncoding(), "MIME");

  ClickStart();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());

  // The dialogue of one cycle, line for line.
  // The five header lines as designed, then the Message-ID.
  auto c = ClientLines(sink.Session(1));
  ASSERT_EQ(c.size(), 18u);
  EXPECT_EQ(c[0].rfind("EHLO ", 0), 0u);
  EXPECT_EQ(c[12].rfind("Date: Mon, 14 Dec 2026 14:05:09 ", 0), 0u) << c[12];
  EXPECT_EQ(c[13].rfind("Message-ID: <", 0), 0u) << c[13];
  c[0] = "EHLO";
  c[12] = "Date";
  c.erase(c.begin() + 13);
  EXPECT_EQ(
      c, (std::vector<std::string>{"EHLO", "RSET", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
                                   "MAIL FROM:<tervolin@example.com>", "RCPT TO:<48600100200@sms.example.com>", "DATA",
                                   "From: tervolin@example.com", "Subject: ZOZ20ID", "To: 48600100200@sms.example.com",
                                   "Sender: tervolin@example.com", "Date", "", kQuote, ".", "QUIT"}));
  Parsed p = ParseWithPython(sink.Message(1));
  ASSERT_EQ(p.headers.size(), 6u);
  EXPECT_EQ(p.headers[0], "From: tervolin@example.com");
  EXPECT_EQ(p.headers[1], "Subject: ZOZ20ID");
  EXPECT_EQ(p.headers[2], "To: 48600100200@sms.example.com");
  EXPECT_EQ(p.headers[3], "Sender: tervolin@example.com");
  EXPECT_EQ(p.parts.at(0).payload, std::string(kQuote) + "\r\n");

  // The message is empty again and the connection closed, ready for the next tick.
  EXPECT_EQ(form->IdMessage1->Recipients()->Count(), 0);
  EXPECT_FALSE(form->IdSMTP1->Connected());
  EXPECT_TRUE(form->Timer1->Enabled());
}

TEST_F(MailingTest, RefusedLoginShowsOneErrorBoxAndKeepsTheCaption) {
  Sink sink("user", "another password");
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  ClickStart();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second,
            MailFailureBox("the SMTP server 127.0.0.1:" + std::to_string(sink.Port()) +
                           " refused the login: check the user name in line 16 and the password in line 19 of "
                           "data.dat (a trailing blank counts). The server said: 535 5.7.8 Authentication "
                           "credentials invalid"));
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_TRUE(form->Timer1->Enabled());
  EXPECT_EQ(sink.MessageCount(), 0);
}

// A failed mailing must not make the next one name
// the recipient twice (nor reuse a connection in an unknown state).
TEST_F(MailingTest, AFailedCycleLeavesNoRecipientForTheNextOne) {
  Scripted server(R"({"replies":{"RCPT":["550 5.1.1 Mailbox unavailable","250 OK"]}})");
  ErrorBoxCatcher boxes;
  MakeForm(server.Port());
  ClickStart();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second, MailFailureBox("the SMTP server 127.0.0.1:" + std::to_string(server.Port()) +
                                                  " refused the mail. The server said: 550 5.1.1 Mailbox unavailable"));
  EXPECT_EQ(form->IdMessage1->Recipients()->Count(), 0);
  EXPECT_FALSE(form->IdSMTP1->Connected());
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");

  ClickStart();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());
  server.WaitFor("CLOSED 2");
  // The second connection names the recipient once and logs in anew.
  std::vector<std::string> second;
  bool inSecond = false;
  for (const auto& line : server.WaitFor("CLOSED 2")) {
    if (line == "CONNECT 2") inSecond = true;
    if (inSecond && line.rfind("C: ", 0) == 0) second.push_back(line.substr(3));
  }
  EXPECT_EQ(std::count(second.begin(), second.end(), "RCPT TO:<48600100200@sms.example.com>"), 1);
  EXPECT_EQ(std::count(second.begin(), second.end(), "AUTH LOGIN"), 1);
}

// The window must not wait for ever on a server
// that accepts and says nothing, nor on one that takes no calls.
TEST_F(MailingTest, SilentOrUnreachableServerEndsInAnErrorBoxWithinTheBound) {
  struct Case {
    const char* name;
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"silent after connecting", R"({"greeting":"SILENT"})", "stopped answering (Read Timeout)"},
      {"silent after the text", R"({"replies":{"DOT":["SILENT"]}})", "stopped answering (Read Timeout)"},
      {"takes no calls", R"({"no_accept":true})",
       "did not answer the connection in time; check the network (Connect timed out.)"},
      // Every reply in time, but ten of them 0.4 s apart: past the bound on
      // the whole mailing (before it, the cycle held the window 4 s here,
      // and ten minutes with replies of 59 s).
      {"slow on every reply", R"({"delay":0.4})", "stopped answering (Read Timeout)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    ErrorBoxCatcher boxes;
    MakeForm(server.Port());
    // The bounds, shortened for the test (the program waits 30 s to connect
    // and 60 s for each reply).
    form->IdSMTP1->SetSilentPeerTimeout(1000);
    form->SmtpConnectTimeoutMs = 1000;
    form->MailingTimeLimitMs = 2000;
    auto start = std::chrono::steady_clock::now();
    ClickStart();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(10));  // a hang guard; the box tells which bound ended it
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].second,
              MailFailureBox("the SMTP server 127.0.0.1:" + std::to_string(server.Port()) + " " + c.message,
                             RetryIn5Minutes()));
    form->RetryTimer->SetEnabled(false);
    EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
    EXPECT_FALSE(form->IdSMTP1->Connected());
    EXPECT_TRUE(form->Timer1->Enabled());
  }
}

// "--once": the same cycle without a window, its result printed.
TEST_F(MailingTest, OnceRunsOneCycleAndPrintsTheBoxAndTheCaption) {
  Sink sink("user", "secret");
  form = std::make_unique<TForm1>(nullptr);
  form->QuotePageUrl = page_.Url();
  form->IdSMTP1->SetPort(sink.Port());
  std::ostringstream out, err;
  EXPECT_EQ(RunCycleOnce(form.get(), out, err), 0);
  EXPECT_EQ(out.str(), std::string("text: ") + kQuote + "\ncaption: " + CaptionAfterMailing() + "\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, std::string(kQuote) + "\r\n");

  // A refused mailing: the message on the error stream, status 1, the caption as it was.
  Sink refusing("user", "other");
  form = std::make_unique<TForm1>(nullptr);
  form->QuotePageUrl = page_.Url();
  form->IdSMTP1->SetPort(refusing.Port());
  std::ostringstream out2, err2;
  EXPECT_EQ(RunCycleOnce(form.get(), out2, err2), 1);
  EXPECT_EQ(out2.str(), std::string("text: ") + kQuote + "\ncaption: Tervolin by Oskwel\n");
  EXPECT_EQ(err2.str(), "tervolin: " +
                            MailFailureBox("the SMTP server 127.0.0.1:" + std::to_string(refusing.Port()) +
                                           " refused the login: check the user name in line 16 and the password "
                                           "in line 19 of data.dat (a trailing blank counts). The server said: "
                                           "535 5.7.8 Authentication credentials invalid") +
                            "\n");
}

TEST(SmtpServerLine, HostOrHostAndPort) {
  EXPECT_EQ(ParseSmtpServer("smtp.example.com").host, "smtp.example.com");
  EXPECT_EQ(ParseSmtpServer("smtp.example.com").port, 0);
  EXPECT_EQ(ParseSmtpServer("smtp.example.com:587").host, "smtp.example.com");
  EXPECT_EQ(ParseSmtpServer("smtp.example.com:587").port, 587);
  EXPECT_EQ(ParseSmtpServer("10.0.0.1:465").port, 465);
  // IPv6: brackets before a port; without a port the brackets may be left out.
  struct V6 {
    const char* line;
    const char* host;
    int port;
    const char* text;  // how the window names the server (port 25 when none)
  } v6[] = {
      {"[2001:db8::1]:587", "2001:db8::1", 587, "[2001:db8::1]:587"},
      {"[::1]", "::1", 0, "[::1]:25"},
      {"::1", "::1", 0, "[::1]:25"},
      {"2001:DB8::25", "2001:DB8::25", 0, "[2001:DB8::25]:25"},
      {"[::ffff:192.0.2.1]:2525", "::ffff:192.0.2.1", 2525, "[::ffff:192.0.2.1]:2525"},
      {"smtp://[::1]:2525", "::1", 2525, "[::1]:2525"},
      {"10.0.0.1:465", "10.0.0.1", 465, "10.0.0.1:465"},
  };
  for (const V6& c : v6) {
    SCOPED_TRACE(c.line);
    const SmtpServerSetting server = ParseSmtpServer(c.line);
    EXPECT_EQ(server.host, c.host);
    EXPECT_EQ(server.port, c.port);
    EXPECT_EQ(ServerText(server.host, server.port ? server.port : 25), c.text);
  }
  EXPECT_TRUE(ParseSmtpServer("smtp://[::1]:2525").clearAllowed);
  EXPECT_EQ(SmtpTlsUse(ParseSmtpServer("[::1]:587"), 587), tuWhenOffered);
  EXPECT_EQ(SmtpTlsUse(ParseSmtpServer("[2001:db8::1]:587"), 587), tuRequired);
  for (const char* bad :
       {"smtp.example.com:", "smtp.example.com:0", "smtp.example.com:65536", ":25", "smtp.example.com:+25",
        "smtp.example.com: 25", "smtp.example.com:25x", "h:0000587", "[::1", "[::1]x", "[::1]:", "[::1]:0",
        "[::1]:65536", "[]:25", "[mail.example.com]:25", "mail.example.com:25:26", "fe80::1%eth0", "[::1]]:25"}) {
    SCOPED_TRACE(bad);
    try {
      ParseSmtpServer(bad);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("linii 13"), std::string::npos) << e.Message();
    }
  }
}

// Port 465 means TLS from the first byte; the window sets that up before
// connecting (here nothing listens, so the cycle ends in an error box).
TEST_F(MailingTest, Port465MeansImplicitTls) {
  WriteSettings("127.0.0.1:465");
  ErrorBoxCatcher boxes;
  MakeForm(25);
  form->SmtpConnectTimeoutMs = 1000;
  ClickStart();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(form->IdSMTP1->Port(), 465);
  EXPECT_EQ(form->IdSMTP1->UseTLS(), tuImplicit);
}

// Closing the window while the download waits aborts the download, and that
// cycle mails nothing (before, the cycle went on after the download and
// mailed the quote from a closed window).
TEST_F(MailingTest, ClosingTheWindowDuringTheDownloadAbortsItAndMailsNothing) {
  Sink sink("user", "secret");
  httptest::Reply late;
  late.raw = "HTTP/1.0 200 OK\r\n\r\n" + httptest::SamplePage();
  late.wait = 3.0;
  httptest::ScriptServer slow({late});
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  form->QuotePageUrl = slow.Url(QuotePagePath);
  form->Show();
  RunLaterInToolkit(300, [&] { form->Close(); });
  auto start = std::chrono::steady_clock::now();
  ClickStart();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_FALSE(form->NMHTTP1->Connected());
  EXPECT_EQ(form->RichEdit1->Text(), "");
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  EXPECT_FALSE(form->Timer1->Enabled());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(sink.MessageCount(), 0);
  ClickStart();  // a click that was queued behind the close starts nothing
  EXPECT_EQ(sink.MessageCount(), 0);
}

// A quote with control bytes is no quote: neither printed nor mailed, and
// the reason says which byte (before, terminal escape sequences and a NUL
// went into the box, onto the terminal escaped, and raw into the message).
TEST_F(MailingTest, AQuoteWithControlBytesIsNeitherShownNorMailed) {
  Sink sink("user", "secret");
  // The 23 bytes behind the marker are the quote.
  const std::string quote("\x1b]2;pwned\x07\x00\\q\x7f\x1b[2J tail", 23);
  httptest::Reply reply;
  reply.raw = "HTTP/1.0 200 OK\r\n\r\nopened portfolio: " + quote;
  httptest::ScriptServer page({reply});
  form = std::make_unique<TForm1>(nullptr);
  form->QuotePageUrl = page.Url(QuotePagePath);
  form->IdSMTP1->SetPort(sink.Port());
  std::ostringstream out, err;
  EXPECT_EQ(RunCycleOnce(form.get(), out, err), 1);
  EXPECT_EQ(err.str(), "tervolin: quote page " + form->QuotePageUrl +
                           ": the quote holds a control byte (0x1B, character 1 of the quote)\n");
  EXPECT_EQ(out.str(), "text: \ncaption: Tervolin by Oskwel\n");
  EXPECT_EQ(sink.SessionCount(), 0);
}
