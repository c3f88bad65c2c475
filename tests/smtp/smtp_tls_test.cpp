// The SMTP session over TLS against real servers: aiosmtpd with STARTTLS
// (offered, and required before AUTH) and with implicit TLS, and Exim with
// STARTTLS, all with certificates of a test CA made for the run; servers
// with a bad certificate, servers that stop in the handshake, and the
// settings that choose when TLS is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "message/message.h"
#include "message/message_parts.h"
#include "net/exceptions.h"
#include "net/tls_io_handler.h"
#include "smtp/smtp.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;
using platform::TlsFailure;
using Clock = std::chrono::steady_clock;

namespace {

// Lines that start with "." on purpose: the text inside TLS must be
// dot-stuffed as in the clear.
const char* const kDottedBody = ".\r\n..two dots\r\n.three\r\nlast";

void FillMessage(TIdMessage& m, const std::string& body = kDottedBody) {
  m.From()->SetAddress("sender@example.com");
  m.Sender()->SetAddress("sender@example.com");
  m.Recipients()->Add()->SetAddress("phone@sms.example.com");
  m.Body()->SetText(body);
  m.SetSubject("ZOZ20ID");
}

std::unique_ptr<TIdSMTP> Client(int port, TIdTLSUse use, const std::string& host = "localhost") {
  auto smtp = std::make_unique<TIdSMTP>(nullptr);
  SetUpLogin(*smtp, host, port);
  smtp->SetHeloName("client.test");
  smtp->SetUseTLS(use);
  smtp->SetCAFile(TestCertificates() + "/ca.pem");
  smtp->SetReadTimeout(10000);
  return smtp;
}

std::vector<std::string> TlsOptions(const std::string& cert, std::vector<std::string> mode) {
  const std::string dir = TestCertificates();
  std::vector<std::string> options{"--tls-cert", dir + "/" + cert + ".pem", "--tls-key", dir + "/" + cert + ".key"};
  options.insert(options.end(), mode.begin(), mode.end());
  return options;
}

// The client's lines, and "-- tls" where TLS began.
std::vector<std::string> Dialogue(const std::vector<std::string>& session) {
  std::vector<std::string> out;
  for (const auto& line : session) {
    if (line.rfind("C: ", 0) == 0) out.push_back(line.substr(3));
    if (line == "-- tls") out.push_back(line);
  }
  return out;
}

bool Contains(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines)
    if (line.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

// The message arrives intact through every kind of TLS server, the login
// goes inside TLS only, and the text inside TLS is dot-stuffed as in the
// clear (the server's unstuffing gives back the body).
TEST(SmtpTls, MessageArrivesThroughEveryTlsServer) {
  const std::vector<std::string> afterTls = {"EHLO client.test",
                                             "RSET",
                                             "AUTH LOGIN",
                                             "dXNlcg==",
                                             "c2VjcmV0",
                                             "MAIL FROM:<sender@example.com>",
                                             "RCPT TO:<phone@sms.example.com>",
                                             "DATA"};
  struct Case {
    const char* name;
    std::vector<std::string> mode;
    TIdTLSUse use;
    std::vector<std::string> beforeTls;
  };
  const std::vector<Case> cases = {
      {"STARTTLS offered", {"--starttls"}, tuWhenOffered, {"EHLO client.test", "STARTTLS"}},
      {"STARTTLS required before AUTH", {"--starttls", "--require-tls"}, tuRequired, {"EHLO client.test", "STARTTLS"}},
      {"implicit TLS", {"--implicit"}, tuImplicit, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink("user", "secret", TlsOptions("good", c.mode));
    auto smtp = Client(sink.Port(), c.use);
    TIdMessage m(nullptr);
    FillMessage(m);
    smtp->Connect(-1);
    EXPECT_TRUE(smtp->TLSActive());
    smtp->Send(&m);
    smtp->Disconnect();

    auto dialogue = Dialogue(sink.Session(1));
    std::vector<std::string> expected = c.beforeTls;
    expected.push_back("-- tls");
    expected.insert(expected.end(), afterTls.begin(), afterTls.end());
    ASSERT_GE(dialogue.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(dialogue.begin(), dialogue.begin() + expected.size()), expected);
    // The body's wire lines: stuffed, then the final dot and QUIT.
    EXPECT_EQ(std::vector<std::string>(dialogue.end() - 6, dialogue.end()),
              (std::vector<std::string>{"..", "...two dots", "..three", "last", ".", "QUIT"}));
    EXPECT_NE(sink.Envelope(1).find("\"login\": \"user\""), std::string::npos);
    Parsed p = ParseWithPython(sink.Message(1));
    ASSERT_EQ(p.parts.size(), 1u);
    EXPECT_EQ(p.parts[0].payload, std::string(kDottedBody) + "\r\n");
    EXPECT_EQ(p.defects, 0);
  }
}

TEST(SmtpTls, MessageArrivesThroughEximWithStartTls) {
  const std::string dir = TestCertificates();
  Exim exim("user", "secret", {"--tls-cert", dir + "/good.pem", "--tls-key", dir + "/good.key"});
  auto smtp = Client(exim.Port(), tuRequired);
  TIdMessage m(nullptr);
  FillMessage(m);
  smtp->Connect(-1);
  EXPECT_TRUE(smtp->TLSActive());
  EXPECT_GE(smtp->OfferedMechanisms()->IndexOf("LOGIN"), 0);  // from the EHLO inside TLS
  smtp->Send(&m);
  EXPECT_TRUE(smtp->Authenticated());
  smtp->Disconnect();
  auto delivered = exim.Delivered(1);
  ASSERT_EQ(delivered.size(), 1u);
  // Exim's trace header says the message came over TLS.
  EXPECT_NE(delivered[0].find("(TLS1."), std::string::npos) << delivered[0].substr(0, 600);
  Parsed p = ParseWithPython(delivered[0]);
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0].payload, ".\n..two dots\n.three\nlast\n");  // the Maildir keeps LF line ends
}

// A certificate that must not be trusted ends the session with the reason
// and before any login: nothing after STARTTLS reaches the server.
TEST(SmtpTls, BadCertificatesAreRefusedWithTheirReasonAndNoLogin) {
  struct Case {
    const char* name;
    const char* cert;
    bool trustTestCa;
    TIdTLSUse use;
    TlsFailure reason;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"another host's certificate", "other", true, tuWhenOffered, TlsFailure::WrongHostName,
       "not valid for the host name localhost"},
      {"expired", "expired", true, tuWhenOffered, TlsFailure::Expired, "has expired"},
      {"self-signed", "self", true, tuWhenOffered, TlsFailure::SelfSigned, "self-signed"},
      {"CA not trusted", "good", false, tuWhenOffered, TlsFailure::UnknownIssuer, "not issued by a trusted"},
      {"expired, implicit TLS", "expired", true, tuImplicit, TlsFailure::Expired, "has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink("user", "secret",
              TlsOptions(c.cert, c.use == tuImplicit ? std::vector<std::string>{"--implicit"}
                                                     : std::vector<std::string>{"--starttls"}));
    auto smtp = Client(sink.Port(), c.use);
    if (!c.trustTestCa) smtp->SetCAFile("");
    TIdMessage m(nullptr);
    FillMessage(m);
    try {
      smtp->Connect(-1);
      smtp->Send(&m);
      FAIL() << "the certificate was accepted";
    } catch (const EIdTLSError& e) {
      EXPECT_EQ(e.Reason(), c.reason) << e.Message();
      EXPECT_NE(e.Message().find(c.words), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(smtp->Connected());
    // With implicit TLS the server's SMTP side never starts: there is no
    // dialogue at all. (Where the certificate is checked once the system's
    // TLS has finished the handshake, as on Windows, the server sees TLS
    // begin, but no line of ours inside it.)
    if (c.use != tuImplicit) {
      auto dialogue = Dialogue(sink.Session(1));
      dialogue.erase(std::remove(dialogue.begin(), dialogue.end(), "-- tls"), dialogue.end());
      EXPECT_EQ(dialogue, (std::vector<std::string>{"EHLO client.test", "STARTTLS"}));
    }
    EXPECT_EQ(sink.MessageCount(), 0);
  }
}

// A server that stops in the middle of the handshake, or closes there, ends
// the connect within the bound (the connection's ReadTimeout).
TEST(SmtpTls, HandshakeThatStallsOrBreaksEndsWithinTheBound) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    TIdTLSUse use;
    TlsFailure reason;
  };
  const std::vector<Case> cases = {
      {"silent after STARTTLS", {"--starttls"}, tuWhenOffered, TlsFailure::TimedOut},
      {"silent, implicit", {}, tuImplicit, TlsFailure::TimedOut},
      {"closes in the handshake", {"--starttls", "--close"}, tuWhenOffered, TlsFailure::Closed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{testsupport::PeerProcess::Python(),
                                  testsupport::PeerProcess::PeersDir() + "/tls_stall.py", "--lifetime", "30"};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    testsupport::PeerProcess server(argv);
    auto smtp = Client(server.Port(), c.use);
    smtp->SetReadTimeout(1000);
    const auto start = Clock::now();
    try {
      smtp->Connect(-1);
      FAIL() << "the handshake succeeded";
    } catch (const EIdTLSError& e) {
      EXPECT_EQ(e.Reason(), c.reason) << e.Message();
    }
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    if (c.reason == TlsFailure::TimedOut) {
      EXPECT_GE(took, std::chrono::milliseconds(950));
    }
    EXPECT_FALSE(smtp->Connected());
    std::string line;
    EXPECT_TRUE(server.ReadLine(line, std::chrono::seconds(5)));
    EXPECT_EQ(line.rfind("HELLO ", 0), 0u) << "the server saw no handshake: " << line;
  }
}

// When TLS is used: never, required, or refused by the server after it was
// offered. A server without STARTTLS gets the dialogue in the clear
// unchanged by default; with TLS required it gets no login.
TEST(SmtpTls, SettingsChooseWhenTlsIsUsed) {
  {
    SCOPED_TRACE("never: a server offering STARTTLS gets the clear dialogue");
    Sink sink("user", "secret", TlsOptions("good", {"--starttls"}));
    auto smtp = Client(sink.Port(), tuNever);
    TIdMessage m(nullptr);
    FillMessage(m, "x");
    smtp->Connect(-1);
    EXPECT_TRUE(smtp->StartTLSOffered());
    EXPECT_FALSE(smtp->TLSActive());
    smtp->Send(&m);
    smtp->Disconnect();
    auto dialogue = Dialogue(sink.Session(1));
    EXPECT_FALSE(Contains(dialogue, "STARTTLS"));
    EXPECT_FALSE(Contains(dialogue, "-- tls"));
    EXPECT_EQ(sink.MessageCount(), 1);
  }
  {
    SCOPED_TRACE("required: a server without STARTTLS gets no login");
    Sink sink("user", "secret");
    auto smtp = Client(sink.Port(), tuRequired);
    try {
      smtp->Connect(-1);
      FAIL() << "connected without TLS";
    } catch (const EIdTLSError& e) {
      EXPECT_EQ(e.Reason(), TlsFailure::NotOffered);
      EXPECT_NE(e.Message().find("does not offer TLS"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Dialogue(sink.Session(1)), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
  }
  {
    SCOPED_TRACE("offered, then refused: an error, not the clear");
    Scripted server(R"({"replies":{"EHLO":[["250-x","250-STARTTLS","250 AUTH LOGIN"]],
                        "STARTTLS":["454 4.7.0 TLS not available now"]}})");
    auto smtp = Client(server.Port(), tuWhenOffered);
    try {
      smtp->Connect(-1);
      FAIL() << "went on in the clear";
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyCode(), 454);
    }
    server.WaitFor("CLOSED 1");
    EXPECT_EQ(server.Lines("C: "), (std::vector<std::string>{"EHLO client.test", "STARTTLS", "QUIT"}));
  }
  {
    SCOPED_TRACE("implicit TLS against a server in the clear: handshake refused");
    Sink sink("user", "secret");
    auto smtp = Client(sink.Port(), tuImplicit);
    try {
      smtp->Connect(-1);
      FAIL() << "no TLS, yet connected";
    } catch (const EIdTLSError& e) {
      EXPECT_EQ(e.Reason(), TlsFailure::Refused) << e.Message();
    }
    EXPECT_FALSE(smtp->Connected());
  }
}

// Several messages over one STARTTLS connection, then a second connection
// with the same component: the own TLS handler is made fresh for each.
TEST(SmtpTls, SeveralMessagesAndReconnects) {
  Sink sink("user", "secret", TlsOptions("good", {"--starttls"}));
  auto smtp = Client(sink.Port(), tuWhenOffered);
  for (int round = 0; round < 2; ++round) {
    smtp->Connect(-1);
    for (int i = 0; i < 3; ++i) {
      TIdMessage m(nullptr);
      FillMessage(m, "message " + std::to_string(round * 3 + i));
      smtp->Send(&m);
    }
    smtp->Disconnect();
  }
  ASSERT_EQ(sink.MessageCount(), 6);
  for (int n = 1; n <= 6; ++n)
    EXPECT_EQ(ParseWithPython(sink.Message(n)).parts.at(0).payload, "message " + std::to_string(n - 1) + "\r\n");
  EXPECT_EQ(Dialogue(sink.Session(2)).at(2), "-- tls");
}

// 100 MiB of attachment over implicit TLS arrive byte for byte (the
// server's copy is decoded and hashed by Python).
TEST(SmtpTls, HundredMebibyteAttachmentOverImplicitTls) {
  TempDir dir;
  const std::string file = dir.File("big.bin");
  std::string chunk = BinaryBytes(1 << 20, 7);
  {
    std::string all;
    all.reserve(100u << 20);
    for (int i = 0; i < 100; ++i) {
      chunk[0] = static_cast<char>(i);
      all += chunk;
    }
    WriteFile(file, all);
  }
  Sink sink("user", "secret", TlsOptions("good", {"--implicit"}));
  auto smtp = Client(sink.Port(), tuImplicit);
  smtp->SetReadTimeout(120000);
  TIdMessage m(nullptr);
  FillMessage(m, "see the attachment");
  TIdAttachment::Create(m.PartList(), file);
  smtp->Connect(-1);
  smtp->Send(&m);
  smtp->Disconnect();
  sink.Message(1);
  const std::string script =
      "import email, hashlib, sys\n"
      "message, original = sys.stdin.read().split()\n"
      "m = email.message_from_binary_file(open(message, 'rb'))\n"
      "for p in m.walk():\n"
      "    if p.get_filename():\n"
      "        print(hashlib.sha256(p.get_payload(decode=True)).hexdigest())\n"
      "print(hashlib.sha256(open(original, 'rb').read()).hexdigest())\n";
  std::string out = testsupport::PeerProcess::RunPython(script, sink.MessagePath(1) + " " + file);
  auto lines = SplitLines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], lines[1]);
}

// A file written on a TLS connection goes through TLS even when the fast
// file path is allowed: handed to the socket directly, its bytes would
// break the session (and travel in the clear).
TEST(SmtpTls, FileWrittenWithTheFastPathAllowedGoesThroughTls) {
  TempDir dir;
  const std::string file = dir.File("noop.txt");
  WriteFile(file, "NOOP\r\n");
  Sink sink("user", "secret", TlsOptions("good", {"--implicit"}));
  auto smtp = Client(sink.Port(), tuImplicit);
  smtp->SetAuthenticationType(atNone);
  smtp->Connect(-1);
  EXPECT_EQ(smtp->WriteFile(file, true), 6);
  EXPECT_EQ(smtp->ReadLine().substr(0, 3), "250");
  smtp->Disconnect();
  EXPECT_TRUE(Contains(Dialogue(sink.Session(1)), "NOOP"));
}
