// The quote cycle against peers that lie or listen in: what reached each peer.
// Nothing but a quote is mailed (an answer that is no quote ends the cycle
// as a failed download does), nothing goes to a blank or broken address,
// and the password goes to a server elsewhere only inside TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/once.h"
#include "app/unit1.h"
#include "tests/http/http_peers.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;
using httptest::Reply;
using httptest::ScriptServer;

namespace {

std::string Page(const std::string& body, const std::string& status = "200 OK") {
  return "HTTP/1.0 " + status + "\r\nContent-Type: text/html\r\n\r\n" + body;
}

// `body` in the chunked transfer coding, in chunks of `piece` bytes.
std::string ChunkedPage(const std::string& body, std::size_t piece, const std::string& status = "200 OK") {
  std::string out = "HTTP/1.1 " + status + "\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
  static const char kHex[] = "0123456789abcdef";
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::string chunk = body.substr(at, piece);
    std::string size;
    for (std::size_t n = chunk.size(); n > 0; n /= 16) size.insert(size.begin(), kHex[n % 16]);
    out += size + "\r\n" + chunk + "\r\n";
  }
  return out + "0\r\n\r\n";
}

std::string Redirect(const std::string& location) { return "HTTP/1.0 302 Found\r\nLocation: " + location + "\r\n\r\n"; }

const char kQuotePage[] = "<html><body><p>WIG20 opened portfolio: 2345,67 +1,23% 14:05:09</p></body></html>";

}  // namespace

// Each answer that is no quote: "--once" exits 1 naming the page and the
// reason, the box stays empty, the caption as it was, and the SMTP server is
// not even called. Before, each of them was mailed as the quote.
TEST_F(MailingTest, AnAnswerThatIsNoQuoteIsNeitherShownNorMailed) {
  struct Case {
    const char* name;
    Reply reply;
    const char* reason;
  };
  const std::string page(kQuotePage);
  const Case cases[] = {
      {"closes without a word", Reply{.mode = "close"}, "the server closed the connection without an answer"},
      {"500 error page", Reply{.raw = Page("<h1>Blad</h1> " + std::string(60, 'x'), "500 Internal Server Error")},
       "the server answered 500 Internal Server Error"},
      {"404 without a reason phrase", Reply{.raw = Page(page, "404")}, "the server answered 404"},
      {"200 without the marker", Reply{.raw = Page("<p>Serwis chwilowo niedostepny, zapraszamy pozniej</p>")},
       "the page holds no quote marker"},
      {"body short of its Content-Length",
       Reply{.raw =
                 "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(page.size()) + "\r\n\r\n" + page.substr(0, 50)},
       "Response body cut short: 50 of 80 bytes"},
      // A status code is three digits: it wrapped at 65536 (65736 was 200).
      {"status 65736", Reply{.raw = Page(page, "65736 Server Error")},
       "Malformed status line: HTTP/1.0 65736 Server Error"},
      {"status 2000", Reply{.raw = Page(page, "2000 OK")}, "Malformed status line: HTTP/1.0 2000 OK"},
      // Only a whole page (200) is a quote.
      {"204 with the marker", Reply{.raw = Page(page, "204 No Content")}, "the server answered 204 No Content"},
      {"206 with the marker", Reply{.raw = Page(page, "206 Partial Content")},
       "the server answered 206 Partial Content"},
      // Redirections to other schemes went out as http requests.
      {"redirect to file:", Reply{.raw = Redirect("file:///etc/passwd")},
       "Redirect to an unsupported scheme refused: file:///etc/passwd"},
      {"redirect to ftp:", Reply{.raw = Redirect("ftp://127.0.0.1:2121/x")},
       "Redirect to an unsupported scheme refused: ftp://127.0.0.1:2121/x"},
      {"redirect to gopher:", Reply{.raw = Redirect("gopher://127.0.0.1:7070/1")},
       "Redirect to an unsupported scheme refused: gopher://127.0.0.1:7070/1"},
      // A Location was cut to 256 bytes and followed.
      {"60,000-byte Location", Reply{.raw = Redirect("/" + std::string(59999, 'p'))},
       "Redirect location too long to follow (60000 bytes, at most 256)"},
      {"chunked framing broken",
       Reply{.raw = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + page.substr(0, 16) + "\r\nzz\r\n" +
                    page.substr(16)},
       "Malformed chunked body: a chunk size line without a hexadecimal size"},
  };
  ASSERT_EQ(page.size(), 80u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptServer quotes({c.reply});
    Sink sink("user", "secret");
    form = std::make_unique<TForm1>(nullptr);
    form->QuotePageUrl = quotes.Url(QuotePagePath);
    form->IdSMTP1->SetPort(sink.Port());
    std::ostringstream out, err;
    EXPECT_EQ(RunCycleOnce(form.get(), out, err), 1);
    EXPECT_EQ(out.str(), "text: \ncaption: Tervolin by Oskwel\n");
    EXPECT_EQ(err.str(), "tervolin: quote page " + form->QuotePageUrl + ": " + c.reason + "\n");
    EXPECT_NE(quotes.NextRequest().find("GET /notowania/ind_warset.shtml"), std::string::npos);
    EXPECT_EQ(sink.SessionCount(), 0);  // the SMTP server heard nothing
    EXPECT_EQ(sink.MessageCount(), 0);
  }
  // The same page whole is the quote, and is mailed.
  ScriptServer quotes({Reply{.raw = Page(page)}});
  Sink sink("user", "secret");
  form = std::make_unique<TForm1>(nullptr);
  form->QuotePageUrl = quotes.Url(QuotePagePath);
  form->IdSMTP1->SetPort(sink.Port());
  std::ostringstream out, err;
  EXPECT_EQ(RunCycleOnce(form.get(), out, err), 0) << err.str();
  EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, std::string(kQuote) + "\r\n");
}

// A chunked page (some servers send one to an HTTP/1.0 request): the quote
// in the box and in the mail is the page's. Before, the framing was mailed
// ("_2345\r\n0\r\n\r\n7\r\n,67_+0,"-like bytes between the figures).
TEST_F(MailingTest, AChunkedPageIsDecodedAndItsQuoteMailed) {
  // Chunks of 7 bytes cut the marker and the figures apart.
  ScriptServer quotes({Reply{.raw = ChunkedPage(kQuotePage, 7)}});
  Sink sink("user", "secret");
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  form->QuotePageUrl = quotes.Url(QuotePagePath);
  ClickStart();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(form->FetchFailure, "");
  EXPECT_EQ(form->RichEdit1->Text(), kQuote);
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());
  ASSERT_EQ(sink.MessageCount(), 1);
  EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, std::string(kQuote) + "\r\n");
}

// In the window the same answers end the cycle silently: no box, the caption
// unchanged, nothing mailed.
TEST_F(MailingTest, InTheWindowAnAnswerThatIsNoQuoteEndsTheCycleSilently) {
  ScriptServer quotes({Reply{.raw = Page("<p>Internal error</p>", "500 Internal Server Error")}});
  Sink sink("user", "secret");
  ErrorBoxCatcher boxes;
  MakeForm(sink.Port());
  form->QuotePageUrl = quotes.Url(QuotePagePath);
  ClickStart();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(form->RichEdit1->Text(), "");
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  EXPECT_EQ(form->FetchFailure, "quote page " + form->QuotePageUrl + ": the server answered 500 Internal Server Error");
  EXPECT_EQ(sink.SessionCount(), 0);
}

// A blank or broken recipient (line 4) or sender (line 10) is one error box
// naming the line, before any connection; "--once" exits 1 with it. Before,
// "RCPT TO:<>" went out and the cycle counted as a success.
TEST_F(MailingTest, BlankOrBrokenAddressIsRefusedBeforeConnecting) {
  struct Case {
    const char* recipient;
    const char* sender;
    const char* box;
  };
  const Case cases[] = {
      {"", "tervolin@example.com", "Line 4 of data.dat (the recipient's address) is empty."},
      {"48600100200", "tervolin@example.com",
       "Line 4 of data.dat (the recipient's address) \"48600100200\" is not an address of the form name@domain."},
      {" 48600100200@sms.example.com", "tervolin@example.com",
       "Line 4 of data.dat (the recipient's address) \" 48600100200@sms.example.com\" holds a blank, a control "
       "character or an angle bracket."},
      {"48600100200@sms.example.com", "", "Line 10 of data.dat (the sender's address) is empty."},
      {"48600100200@sms.example.com", "a@b@example.com",
       "Line 10 of data.dat (the sender's address) \"a@b@example.com\" is not an address of the form name@domain."},
      {"48600100200@sms.example.com", "x>@example.com",
       "Line 10 of data.dat (the sender's address) \"x>@example.com\" holds a blank, a control character or an "
       "angle bracket."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Sink sink("user", "secret");
    ErrorBoxCatcher boxes;
    MakeForm(sink.Port());
    form->RecipientAddress = c.recipient;
    form->SenderAddress = c.sender;
    ClickStart();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].second, MailFailureBox(c.box));
    EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
    EXPECT_EQ(form->IdMessage1->Recipients()->Count(), 0);
    EXPECT_EQ(sink.SessionCount(), 0);

    std::ostringstream out, err;
    EXPECT_EQ(RunCycleOnce(form.get(), out, err), 1);
    EXPECT_EQ(err.str(), "tervolin: " + MailFailureBox(c.box) + "\n");
    EXPECT_EQ(sink.SessionCount(), 0);
  }
}

// "--once" names the part that failed, the failure's own text kept inside.
TEST_F(MailingTest, OnceNamesWhatFailed) {
  Sink refusing("user", "other");
  form = std::make_unique<TForm1>(nullptr);
  form->QuotePageUrl = page_.Url();
  form->IdSMTP1->SetPort(refusing.Port());
  std::ostringstream out, err;
  EXPECT_EQ(RunCycleOnce(form.get(), out, err), 1);
  EXPECT_EQ(err.str(), "tervolin: " +
                           MailFailureBox("the SMTP server 127.0.0.1:" + std::to_string(refusing.Port()) +
                                          " refused the login: check the user name in line 16 and the password "
                                          "in line 19 of data.dat (a trailing blank counts). The server said: "
                                          "535 5.7.8 Authentication credentials invalid") +
                           "\n");

  // Line 7 not a number.
  std::ofstream("data.dat", std::ios::binary) << "1\r\n2\r\n3\r\na@b.example\r\n5\r\n6\r\nten minutes\r\n";
  std::filesystem::permissions("data.dat", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  form = std::make_unique<TForm1>(nullptr);
  std::ostringstream out2, err2;
  EXPECT_EQ(RunCycleOnce(form.get(), out2, err2), 1);
  EXPECT_EQ(err2.str(),
            "tervolin: Line 7 of data.dat (the interval) is not a whole number of milliseconds, such as "
            "600000 ('ten minutes' is not a valid integer value)\n");
}

TEST(SmtpServerLine, TheLoginGoesInTheClearOnlyToThisMachineOrWhenLine13SaysSo) {
  struct Case {
    const char* line;
    int port;
    TIdTLSUse use;
  };
  const Case cases[] = {
      {"smtp.example.com", 25, tuRequired},
      {"smtp.example.com:587", 587, tuRequired},
      {"192.0.2.25:587", 587, tuRequired},
      {"smtp.example.com:465", 465, tuImplicit},
      {"smtp://smtp.example.com:587", 587, tuWhenOffered},
      {"SMTP://smtp.example.com", 25, tuWhenOffered},
      {"smtp://smtp.example.com:465", 465, tuImplicit},
      {"127.0.0.1", 25, tuWhenOffered},
      {"127.1.2.3:2525", 2525, tuWhenOffered},
      {"localhost:587", 587, tuWhenOffered},
      {"127.0.0.1.example.com", 25, tuRequired},
      {"1127.0.0.1", 25, tuRequired},
      {"127.0.0.256", 25, tuRequired},
      {"127.0.0", 25, tuRequired},
      {"localhost.example.com", 25, tuRequired},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const SmtpServerSetting server = ParseSmtpServer(c.line);
    EXPECT_EQ(SmtpTlsUse(server, server.port ? server.port : c.port), c.use);
  }
  EXPECT_EQ(ParseSmtpServer("smtp://smtp.example.com:587").host, "smtp.example.com");
  EXPECT_EQ(ParseSmtpServer("smtp://smtp.example.com:587").port, 587);
  EXPECT_EQ(ParseSmtpServer("smtp://smtp.example.com").port, 0);
}

// The window with its settings in a folder of its own and the quote page from
// the scripted server (nginx, as root of a user namespace, cannot hand its
// files to "nobody").
class ElsewhereTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_dir_ = fs::current_path();
    fs::current_path(dir_.Path());
    SetClockForTesting([] { return EncodeDate(2026, 12, 14) + EncodeTime(14, 5, 9, 0); });
  }
  void TearDown() override {
    form.reset();
    SetClockForTesting(nullptr);
    fs::current_path(old_dir_);
  }
  void ClickStartWith(const std::string& line13) {
    WriteSettings(line13);
    form = std::make_unique<TForm1>(nullptr);
    form->DoCreate();
    form->QuotePageUrl = quotes_.Url(QuotePagePath);
    form->Button1->SimulateClick();
  }

  TempDir dir_{TempDir::Private};  // the folder of data.dat
  fs::path old_dir_;
  ScriptServer quotes_{{Reply{.raw = Page(kQuotePage)}}};
  std::unique_ptr<TForm1> form;
};

// A man in the middle removes STARTTLS from the EHLO reply of a server that
// is not on this machine (192.0.2.25 on the loopback of the test's own
// network namespace; ctest runs this under "unshare -rn"). The real server
// behind it hears EHLO and QUIT, no login; one error box says how to allow
// the clear. Before, it received AUTH LOGIN, the user name and the password.
TEST_F(ElsewhereTest, StartTlsStrippedByARelayBeforeAServerElsewhere) {
  const std::string bound = PeerProcess::RunPython(
      "import socket\ntry:\n  socket.socket().bind(('192.0.2.25', 0))\n  print('bound')\n"
      "except OSError:\n  print('no')\n");
  if (bound.rfind("bound", 0) != 0)
    GTEST_SKIP() << "192.0.2.25 is not on this machine's loopback (ctest runs this under unshare -rn)";
  const std::string certs = TestCertificates();
  Sink sink("user", "secret", {"--tls-cert", certs + "/good.pem", "--tls-key", certs + "/good.key", "--starttls"});
  PeerProcess relay({PeerProcess::Python(), PeerProcess::PeersDir() + "/smtp_strip_relay.py", "--listen", "192.0.2.25",
                     "--to", std::to_string(sink.Port())});
  const std::string server = "192.0.2.25:" + std::to_string(relay.Port());

  ErrorBoxCatcher boxes;
  ClickStartWith(server);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // The likely cause first; the clear only as a choice for a trusted network.
  EXPECT_EQ(boxes.boxes[0].second,
            MailFailureBox("The SMTP server " + server +
                           " should offer TLS (STARTTLS) and did not, so the password was not sent. A machine on "
                           "the way to the server may have removed the offer to read the password: try again "
                           "from another network, or ask the provider. Only for a server on a network you "
                           "trust, you may choose to send the password unprotected by writing line 13 of "
                           "data.dat as smtp://" +
                           server + "."));
  EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
  auto lines = ClientLines(sink.Session(1));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("EHLO ", 0), 0u);
  EXPECT_EQ(lines[1], "QUIT");
  EXPECT_EQ(sink.MessageCount(), 0);

  // Line 13 asking for the clear: the login and the quote go through.
  ErrorBoxCatcher boxes2;
  ClickStartWith("smtp://" + server);
  EXPECT_TRUE(boxes2.boxes.empty());
  EXPECT_EQ(form->Caption(), CaptionAfterMailing());
  auto clear = ClientLines(sink.Session(2));
  ASSERT_GE(clear.size(), 3u);
  EXPECT_EQ(clear[2], "AUTH LOGIN");
  EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, std::string(kQuote) + "\r\n");
}
