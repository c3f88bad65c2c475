// What the user reads of each failure: the window's state line (read back
// from the label), the error box, and the line on standard error with its
// date and time; the words for each transport failure, and the retry of a
// mailing refused for now.
#include <gtest/gtest.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/failure_words.h"
#include "app/once.h"
#include "net/exceptions.h"
#include "net/tls_io_handler.h"
#include "tests/smtp/app_mailing_fixture.h"

namespace apptest {
namespace {

// Standard error while it lives: the window's own lines and the error box
// handler's.
class CapturedStderr {
 public:
  CapturedStderr() { testing::internal::CaptureStderr(); }
  ~CapturedStderr() {
    if (!taken_) testing::internal::GetCapturedStderr();
  }
  // The lines that start with a date (the offscreen toolkit adds notes of
  // its own when a box opens).
  std::string Text() {
    taken_ = true;
    std::istringstream all(testing::internal::GetCapturedStderr());
    std::string kept, line;
    while (std::getline(all, line))
      if (line.rfind("20", 0) == 0) kept += line + "\n";
    return kept;
  }

 private:
  bool taken_ = false;
};

template <typename E>
std::exception_ptr Raised(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(FailureWords, EveryMailFailureSaysWhatFailedWhereAndWhatToDo) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    const char* host;
    int port;
    bool portWritten;
    std::string words;
    bool temporary;
  };
  const std::string refused = "Socket Error # 10061\r\nConnection refused.";
  const Case cases[] = {
      // Before: "Socket Error # 11002" and nothing else (the error table has no text for it).
      {"a host that cannot be found for now", Raised(EIdSocketError(11002, "Socket Error # 11002")), "smtp.poczta.tset",
       25, false,
       "cannot find the address of the SMTP server smtp.poczta.tset (data.dat line 13); check the name there, or "
       "the network (Socket Error # 11002)",
       true},
      {"a host that does not exist", Raised(EIdSocketError(11001, "Socket Error # 11001\r\nHost not found.")),
       "smtp.poczta.tset", 587, true,
       "cannot find the address of the SMTP server smtp.poczta.tset (data.dat line 13); check the name there, or "
       "the network (Socket Error # 11001 Host not found.)",
       true},
      // Before: "Socket Error # 10061 / Connection refused." without naming the server.
      {"refused on the default port", Raised(EIdConnectException(refused)), "smtp.example.com", 25, false,
       "the SMTP server smtp.example.com:25 refused the connection; most providers take mail on port 587: write "
       "smtp.example.com:587 in line 13 of data.dat (Socket Error # 10061 Connection refused.)",
       true},
      {"refused on a port line 13 chose", Raised(EIdConnectException(refused)), "smtp.example.com", 2525, true,
       "the SMTP server smtp.example.com:2525 refused the connection; check the port in line 13 of data.dat "
       "(Socket Error # 10061 Connection refused.)",
       true},
      {"no route", Raised(EIdSocketError(10065, "Socket Error # 10065\r\nNo route to host.")), "2001:db8::25", 587,
       true,
       "cannot reach the SMTP server [2001:db8::25]:587 over the network; check the network (Socket Error # 10065 "
       "No route to host.)",
       true},
      // Before: the reply's code was dropped ("5.7.8 ..." and a line break).
      {"login refused", Raised(EIdProtocolReplyError(535, "5.7.8 Error: authentication failed\r\n")),
       "smtp.example.com", 587, true,
       "the SMTP server smtp.example.com:587 refused the login: check the user name in line 16 and the password in "
       "line 19 of data.dat (a trailing blank counts). The server said: 535 5.7.8 Error: authentication failed",
       false},
      {"greylisted", Raised(EIdProtocolReplyError(450, "4.2.0 greylisted, try again in 300 seconds\r\n")),
       "smtp.example.com", 587, true,
       "the SMTP server smtp.example.com:587 refused the mail for now. The server said: 450 4.2.0 greylisted, try "
       "again in 300 seconds",
       true},
      {"a reply of two lines",
       Raised(EIdProtocolReplyError(550,
                                    "5.7.1 Messages missing a valid Message-ID header are\r\n"
                                    "5.7.1 not accepted.\r\n")),
       "smtp.example.com", 587, true,
       "the SMTP server smtp.example.com:587 refused the mail. The server said: 550 5.7.1 Messages missing a valid "
       "Message-ID header are 5.7.1 not accepted.",
       false},
      {"silent server", Raised(EIdReadTimeout()), "smtp.example.com", 587, true,
       "the SMTP server smtp.example.com:587 stopped answering (Read Timeout)", true},
      {"closed mid-way", Raised(EIdConnClosedGracefully()), "smtp.example.com", 587, true,
       "the SMTP server smtp.example.com:587 closed the connection (Connection Closed Gracefully.)", true},
      {"certificate", Raised(EIdTLSError(platform::TlsFailure::Expired, "TLS: the certificate has expired.")),
       "smtp.example.com", 465, true,
       "the secure connection (TLS) to the SMTP server smtp.example.com:465 failed (TLS: the certificate has "
       "expired.)",
       false},
      {"the application's own words", Raised(Exception("The SMTP server x:587 offered no STARTTLS.")), "x", 587, true,
       "The SMTP server x:587 offered no STARTTLS.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MailFailure failure = DescribeMailFailure(c.error, c.host, c.port, c.portWritten);
    EXPECT_EQ(failure.words, c.words);
    EXPECT_EQ(failure.temporary, c.temporary);
  }
}

TEST(FailureWords, EveryDownloadFailureNamesTheQuotePageOrItsServer) {
  const std::string url = "http://www.rodan.pl/notowania/ind_warset.shtml";
  const std::pair<const char*, std::string> cases[] = {
      {"Null Remote Address", "cannot find the address of www.rodan.pl; check the network (Null Remote Address)"},
      {"Host Lookup Failed", "cannot find the address of www.rodan.pl; check the network (Host Lookup Failed)"},
      {"Connection Failed", "cannot connect to www.rodan.pl:80: the server or the network is down (Connection Failed)"},
      {"Socket readln aborted", "the quote page " + url + " did not arrive within 60 s (Socket readln aborted)"},
      {"the server answered 500 Internal Server Error",
       "the quote server www.rodan.pl:80 answered with an error instead of the page (the server answered 500 "
       "Internal Server Error)"},
      {"the page holds no quote marker",
       "the quote page " + url +
           " came without the quote; the page may have changed (the page holds no quote "
           "marker)"},
  };
  for (const auto& [reason, words] : cases) EXPECT_EQ(DescribeFetchFailure(url, reason, 60000), words) << reason;
  EXPECT_EQ(DescribeFetchFailure("https://[::1]:8443/x", "Connection Failed", 60000),
            "cannot connect to [::1]:8443: the server or the network is down (Connection Failed)");
  EXPECT_EQ(DescribeFetchFailure("https://quotes.example/x", "Connection Failed", 60000),
            "cannot connect to quotes.example:443: the server or the network is down (Connection Failed)");
  EXPECT_EQ(LogLine(EncodeDate(2027, 1, 4) + EncodeTime(9, 5, 7, 999), "x"), "2027-01-04 09:05:07 tervolin: x");
  EXPECT_EQ(OneLine("535 a\r\nb\nc\r\n\r\n"), "535 a b c");
  EXPECT_EQ(ControlBytesEscaped("C:\\Users\\a\x1b[2J\x7f"), "C:\\Users\\a\\x1b[2J\\x7f");
  EXPECT_EQ(ControlBytesEscaped("500 \x9b"
                                "2J\xc2\x9b"
                                "2J\r"),
            "500 \\x9b2J\\xc2\\x9b2J\\x0d");  // C1, a lone CR
}

// Each failure shows in the state line (before: a failed download showed
// nothing anywhere in the window), its line on standard error carries the
// date and time (before: none; a mailing's is the box's text, which the
// error box handler writes), and the next mailing clears the state line.
TEST_F(MailingTest, EachFailureShowsInTheStateLineAndOnStandardErrorWithItsTime) {
  int changes = 0;
  ErrorBoxCatcher boxes;
  Sink sink("user", "secret");
  MakeForm(sink.Port());
  form->OnStateChanged = [&](TObject*) { ++changes; };
  EXPECT_EQ(form->StatusText(), "");

  // The quote server down: no box, the state line and standard error say why.
  int closedPort;
  {
    Sink gone;
    closedPort = gone.Port();
  }
  form->QuotePageUrl = "http://127.0.0.1:" + std::to_string(closedPort) + QuotePagePath;
  std::string words = "cannot connect to 127.0.0.1:" + std::to_string(closedPort) +
                      ": the server or the network is down (Connection Failed)";
  {
    CapturedStderr err;
    ClickStart();
    EXPECT_EQ(err.Text(), "2026-12-14 14:05:09 tervolin: no quote: " + words + "\n");
  }
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(form->StateLabel->Caption(), TimeToStr(EncodeTime(14, 5, 9, 0)) + " no quote: " + words);
  EXPECT_EQ(form->StatusText(), form->StateLabel->Caption());
  EXPECT_EQ(form->RichEdit1->Text(), "");
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  EXPECT_EQ(changes, 1);

  // A refused login: the box, the state line and standard error.
  form->QuotePageUrl = page_.Url();
  form->SmtpPassword = "another password";
  words = "the SMTP server 127.0.0.1:" + std::to_string(sink.Port()) +
          " refused the login: check the user name in line 16 and the password in line 19 of data.dat (a trailing "
          "blank counts). The server said: 535 5.7.8 Authentication credentials invalid";
  {
    CapturedStderr err;
    ClickStart();
    EXPECT_EQ(err.Text(), "2026-12-14 14:05:09 " + MailFailureBox(words) + "\n");
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second, MailFailureBox(words));
  EXPECT_EQ(form->StateLabel->Caption(), TimeToStr(EncodeTime(14, 5, 9, 0)) + " not mailed: " + words);
  EXPECT_EQ(changes, 2);

  // The next mailing clears it.
  form->SmtpPassword = "secret";
  ClickStart();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());
  EXPECT_EQ(form->StateLabel->Caption(), "");
  EXPECT_EQ(form->StatusText(), "");
  EXPECT_EQ(changes, 3);
}

// Every mail carries a Message-ID (RFC 5322, 3.6.4) that the email package
// reads without a defect, unique, with the sender's domain on the right;
// before, the message had none, and receivers such as Gmail refuse that.
TEST_F(MailingTest, EveryMailHasAUniqueMessageIdOfTheSendersDomain) {
  Sink sink("user", "secret");
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  ClickStart();
  ClickStart();
  ASSERT_TRUE(boxes.boxes.empty());
  std::vector<std::string> ids;
  for (int n : {1, 2}) {
    Parsed p = ParseWithPython(sink.Message(n));
    ASSERT_EQ(p.messageIds.size(), 1u);
    EXPECT_EQ(p.messageIds[0].first, 0) << p.messageIds[0].second;
    const std::string& id = p.messageIds[0].second;
    EXPECT_EQ(id.front(), '<');
    EXPECT_EQ(id.substr(id.find('@')), "@example.com>") << id;
    EXPECT_EQ(p.headers.back(), "Message-ID: " + id);
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]);

  // The domain of the sender's address, or a stand-in where it is no
  // dot-atom or domain literal.
  const std::pair<const char*, const char*> cases[] = {
      {"a@mail.example.com", "@mail.example.com>"},
      {"a@[192.0.2.1]", "@[192.0.2.1]>"},
      {"a@x..y", "@tervolin.invalid>"},
      {"a@.x", "@tervolin.invalid>"},
      {"a@x(y)", "@tervolin.invalid>"},
      {"a@[x]y]", "@tervolin.invalid>"},
  };
  for (const auto& [sender, right] : cases) {
    const std::string id = NewMessageId(sender);
    EXPECT_EQ(id.substr(id.find('@')), right) << sender;
  }
  std::set<std::string> many;
  for (int i = 0; i < 1000; ++i) many.insert(NewMessageId("a@b.example.com"));
  EXPECT_EQ(many.size(), 1000u);
}

// The example's addresses are never mailed to, whatever line 13 says; the
// window shows the quote and says why it was not mailed, without a box, and
// "--once" fails (before: mailed to the example's recipient, status 0).
TEST_F(MailingTest, TheExampleIsNeverMailedTo) {
  Sink sink("user", "secret");
  std::ofstream("data.dat", std::ios::binary)
      << "Tervolin\r\n\r\n\r\n48600100200@sms.example\r\n\r\n\r\n600000\r\n\r\n\r\ntervolin@mail.example\r\n\r\n"
         "\r\n127.0.0.1:"
      << sink.Port() << "\r\n\r\n\r\nuser\r\n\r\n\r\nsecret\r\n";
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  ASSERT_TRUE(form->NeedsSettings());
  const std::string why =
      "data.dat still holds the example's values, and nothing is mailed to them: fill in lines 4 "
      "(the recipient), 10 (the sender), 13 (the SMTP server), 16 (the user name) and 19 (the "
      "password) of " +
      (fs::current_path() / "data.dat").string() + ", then start Tervolin again";
  {
    CapturedStderr err;
    ClickStart();
    EXPECT_EQ(err.Text(), "2026-12-14 14:05:09 tervolin: not mailed: " + why + " (click here to open the folder)\n");
  }
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_EQ(form->StatusText(),
            TimeToStr(EncodeTime(14, 5, 9, 0)) + " not mailed: " + why + " (click here to open the folder)");
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");

  std::ostringstream out, err;
  EXPECT_EQ(RunCycleOnce(form.get(), out, err), 1);
  EXPECT_EQ(err.str(), "tervolin: not mailed: " + why + "\n");
  EXPECT_EQ(out.str(), std::string("text: ") + kQuote + "\ncaption: Tervolin by Oskwel\n");
  EXPECT_EQ(sink.SessionCount(), 0);
}

// Connections the scripted server has seen so far (its "CONNECT n" lines).
int Connections(Scripted& server, const std::string& until) {
  int n = 0;
  for (const auto& line : server.WaitFor(until)) n += line.rfind("CONNECT ", 0) == 0;
  return n;
}

// A mailing refused for now is tried once more a few minutes later (here a
// second), and mails; before, the quote was lost until the next interval.
TEST_F(MailingTest, ARefusalForNowIsTriedOnceMoreAndMails) {
  Scripted server(R"({"replies":{"RCPT":["450 4.2.0 greylisted, try again in 300 seconds","250 OK"]}})");
  ErrorBoxCatcher boxes;
  MakeForm(server.Port());
  form->MailRetryDelayMs = 1000;
  const std::string retry = ", another try at " + TimeToStr(EncodeTime(14, 5, 10, 0));
  const std::string words = "the SMTP server 127.0.0.1:" + std::to_string(server.Port()) +
                            " refused the mail for now. The server said: 450 4.2.0 greylisted, try again in 300 "
                            "seconds";
  {
    CapturedStderr err;
    ClickStart();
    EXPECT_EQ(err.Text(), "2026-12-14 14:05:09 " + MailFailureBox(words, retry) + "\n");
  }
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].second, MailFailureBox(words, retry));
  EXPECT_EQ(form->StatusText(), TimeToStr(EncodeTime(14, 5, 9, 0)) + " not mailed" + retry + ": " + words);
  EXPECT_TRUE(form->RetryTimer->Enabled());
  {
    CapturedStderr err;
    EXPECT_TRUE(RunUiUntil([&] { return form->Caption() == CaptionAfterMailing(); }, 10000));
    EXPECT_EQ(err.Text(), "2026-12-14 14:05:09 tervolin: mailed on the second try\n");
  }
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(form->StatusText(), "");
  EXPECT_FALSE(form->RetryTimer->Enabled());
  EXPECT_EQ(Connections(server, "CLOSED 2"), 2);
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
}

// The retry is bounded: one more try, and none after a permanent refusal
// (5xx; before, a 5xx and a 4xx were alike) or when the next tick comes first.
TEST_F(MailingTest, OneRetryAtMostAndNoneAfterAPermanentRefusal) {
  struct Case {
    const char* name;
    const char* script;
    unsigned interval;  // the timer's
    int boxes, connections;
    std::string lastRetry;  // what the last box says of the next try
  };
  const Case cases[] = {
      {"550", R"({"replies":{"RCPT":["550 5.1.1 no such user","250 OK"]}})", 600000, 1, 1, ""},
      {"450 twice", R"({"replies":{"RCPT":["450 4.7.1 too much mail","450 4.7.1 too much mail","250 OK"]}})", 600000, 2,
       2, ", the next cycle tries again"},
      {"450 with the next tick first", R"({"replies":{"RCPT":["450 4.7.1 too much mail","250 OK"]}})", 1000, 1, 1,
       ", the next cycle tries again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    ErrorBoxCatcher boxes;
    MakeForm(server.Port());
    form->MailRetryDelayMs = 1000;
    form->Timer1->SetEnabled(false);
    form->Timer1->SetInterval(c.interval);
    form->Timer1->SetEnabled(false);
    ClickStart();
    RunUiUntil([&] { return static_cast<int>(boxes.boxes.size()) >= c.boxes && !form->RetryTimer->Enabled(); }, 10000);
    RunUiUntil([] { return false; }, 1500);  // a retry that should not come would come here
    ASSERT_EQ(static_cast<int>(boxes.boxes.size()), c.boxes);
    const std::string& last = boxes.boxes.back().second;
    EXPECT_EQ(last.rfind("The quote was not mailed at " + TimeToStr(EncodeTime(14, 5, 9, 0)) + c.lastRetry + ": ", 0),
              0u)
        << last;
    EXPECT_FALSE(form->RetryTimer->Enabled());
    EXPECT_EQ(Connections(server, "CLOSED " + std::to_string(c.connections)), c.connections);
    EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  }
}

}  // namespace
}  // namespace apptest
