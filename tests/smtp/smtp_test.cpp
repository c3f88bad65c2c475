// The SMTP session against real servers (aiosmtpd, Exim) and the scripted
// one for the replies real servers won't give.
#include "smtp/smtp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "message/message.h"
#include "net/exceptions.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;

namespace {

// The application's message: From and Sender the same address, one
// recipient, a one-line body, subject "ZOZ20ID".
void FillQuoteMessage(TIdMessage& m, const std::string& body = "_2345,67_+1,2%") {
  m.From()->SetAddress("sender@example.com");
  m.Sender()->SetAddress("sender@example.com");
  m.Recipients()->Add()->SetAddress("phone@sms.example.com");
  m.Body()->SetText(body);
  m.SetSubject("ZOZ20ID");
}

std::unique_ptr<TIdSMTP> Client(int port, const std::string& user = "user", const std::string& password = "secret") {
  auto smtp = std::make_unique<TIdSMTP>(nullptr);
  SetUpLogin(*smtp, "127.0.0.1", port, user, password);
  smtp->SetHeloName("client.test");
  return smtp;
}

std::vector<std::string> Commands(const std::vector<std::string>& session) {
  std::vector<std::string> out;
  for (const auto& line : session) {
    if (line.rfind("C: ", 0) == 0) out.push_back(line.substr(3));
  }
  return out;
}

}  // namespace

TEST(SmtpProperties, AuthenticationTypeAndUseEhloAreCoupled) {
  TIdSMTP smtp(nullptr);
  EXPECT_EQ(smtp.Port(), 25);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  EXPECT_TRUE(smtp.UseEhlo());
  smtp.SetAuthenticationType(atLogin);
  smtp.SetUseEhlo(false);
  EXPECT_EQ(smtp.AuthenticationType(), atNone);
  EXPECT_FALSE(smtp.UseEhlo());
  smtp.SetAuthenticationType(atLogin);
  EXPECT_TRUE(smtp.UseEhlo());
  smtp.SetUseEhlo(true);
  EXPECT_EQ(smtp.AuthenticationType(), atLogin);
}

TEST(SmtpProperties, CopyFromTakesTheSettingsButNotHeloNameOrUseEhlo) {
  TIdSMTP source(nullptr), target(nullptr);
  source.SetHost("mail.example.com");
  source.SetPort(2525);
  source.SetUsername("u");
  source.SetPassword("p");
  source.SetMailAgent("Agent 1");
  source.SetHeloName("helo.example.com");
  source.SetAuthenticationType(atLogin);
  target.SetUseEhlo(false);
  target.CopyFrom(&source);
  EXPECT_EQ(target.Host(), "mail.example.com");
  EXPECT_EQ(target.Port(), 2525);
  EXPECT_EQ(target.Username(), "u");
  EXPECT_EQ(target.Password(), "p");
  EXPECT_EQ(target.MailAgent(), "Agent 1");
  EXPECT_EQ(target.HeloName(), "");
  EXPECT_EQ(target.AuthenticationType(), atLogin);
  EXPECT_TRUE(target.UseEhlo());  // through the AuthenticationType setter only

  TIdMessage notSmtp(nullptr);
  EXPECT_THROW(target.CopyFrom(&notSmtp), EConvertError);
}

// The whole dialogue of one application cycle against a real server that
// checks the login, and the message read back by an independent parser.
TEST(SmtpSession, QuoteMessageThroughAiosmtpdWithAuthLogin) {
  Sink sink("user", "secret");
  auto smtp = Client(sink.Port());
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  const time_t before = time(nullptr);
  smtp->Connect(-1);
  EXPECT_EQ(smtp->OfferedMechanisms()->IndexOf("LOGIN") >= 0, true);
  smtp->Send(&m);
  EXPECT_TRUE(smtp->Authenticated());
  smtp->Disconnect();
  EXPECT_FALSE(smtp->Authenticated());
  EXPECT_FALSE(smtp->Connected());

  // Part of the table of one cycle: every client line in order; the Date
  // line's value changes with the clock and is checked below.
  auto commands = Commands(sink.Session(1));
  ASSERT_EQ(commands.size(), 17u);
  EXPECT_EQ(commands[12].rfind("Date: ", 0), 0u);
  commands[12] = "Date: ...";
  EXPECT_EQ(commands,
            (std::vector<std::string>{"EHLO client.test", "RSET", "AUTH LOGIN", "dXNlcg==", "c2VjcmV0",
                                      "MAIL FROM:<sender@example.com>", "RCPT TO:<phone@sms.example.com>", "DATA",
                                      "From: sender@example.com", "Subject: ZOZ20ID", "To: phone@sms.example.com",
                                      "Sender: sender@example.com", "Date: ...", "", "_2345,67_+1,2%", ".", "QUIT"}));
  EXPECT_NE(sink.Envelope(1).find("\"login\": \"user\""), std::string::npos);

  Parsed p = ParseWithPython(sink.Message(1));
  ASSERT_EQ(p.headers.size(), 5u);
  EXPECT_EQ(p.headers[0], "From: sender@example.com");
  EXPECT_EQ(p.headers[1], "Subject: ZOZ20ID");
  EXPECT_EQ(p.headers[2], "To: phone@sms.example.com");
  EXPECT_EQ(p.headers[3], "Sender: sender@example.com");
  EXPECT_EQ(p.headers[4].rfind("Date: ", 0), 0u);
  EXPECT_GE(p.date, before - 1);
  EXPECT_LE(p.date, time(nullptr) + 1);
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0].payload, "_2345,67_+1,2%\r\n");
  EXPECT_EQ(p.defects, 0);
}

// A server that offers AUTH PLAIN and not LOGIN (aiosmtpd made so) gets the
// login with PLAIN; before, it got no login at all.
TEST(SmtpSession, PlainLoginWhereLoginIsNotOffered) {
  Sink sink("user", "secret", {"--plain-only"});
  auto smtp = Client(sink.Port());
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  smtp->Connect(-1);
  EXPECT_EQ(smtp->OfferedMechanisms()->IndexOf("LOGIN"), -1);
  smtp->Send(&m);
  EXPECT_TRUE(smtp->Authenticated());
  smtp->Disconnect();
  auto commands = Commands(sink.Session(1));
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[2], "AUTH PLAIN AHVzZXIAc2VjcmV0");
  EXPECT_NE(sink.Envelope(1).find("\"login\": \"user\""), std::string::npos) << sink.Envelope(1);
}

TEST(SmtpSession, WrongPasswordIsRefusedAndTheNextSendLogsInAgain) {
  Sink sink("user", "secret");
  auto smtp = Client(sink.Port(), "user", "wrong");
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  smtp->Connect(-1);
  try {
    smtp->Send(&m);
    FAIL() << "a wrong password must be refused";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyCode(), 535);
    EXPECT_EQ(e.Message(), "5.7.8 Authentication credentials invalid\r\n");
  }
  EXPECT_FALSE(smtp->Authenticated());
  EXPECT_TRUE(smtp->Connected());
  smtp->SetPassword("secret");
  smtp->Send(&m);
  smtp->Disconnect();
  EXPECT_EQ(sink.MessageCount(), 1);
  auto commands = Commands(sink.Session(1));
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "AUTH LOGIN"), 2);
}

// Exim as a second, independent real server: AUTH LOGIN, two messages on one
// connection (the second without a new login), delivery into a Maildir.
TEST(SmtpSession, EximAcceptsAndDeliversTwoMessagesOnOneConnection) {
  Exim exim("user", "secret");
  auto smtp = Client(exim.Port());
  TIdMessage first(nullptr), second(nullptr);
  FillQuoteMessage(first, ".leading dot");
  FillQuoteMessage(second, "second");
  second.CCList()->Add()->SetAddress("copy@example.com");
  smtp->Connect(-1);
  smtp->Send(&first);
  smtp->Send(&second);
  smtp->Disconnect();
  auto delivered = exim.Delivered(3);  // one copy per recipient mailbox: 1 + 2
  ASSERT_EQ(delivered.size(), 3u);
  int leading = 0, seconds = 0;
  for (const auto& text : delivered) {
    Parsed p = ParseWithPython(text);
    ASSERT_FALSE(p.parts.empty());
    if (p.parts[0].payload == ".leading dot\n" || p.parts[0].payload == ".leading dot\r\n") ++leading;
    if (p.parts[0].payload == "second\n" || p.parts[0].payload == "second\r\n") ++seconds;
    bool subject = false;
    for (const auto& h : p.headers) subject |= h == "Subject: ZOZ20ID";
    EXPECT_TRUE(subject);
    EXPECT_EQ(p.from, std::vector<std::string>{"sender@example.com"});
  }
  EXPECT_EQ(leading, 1);
  EXPECT_EQ(seconds, 2);
}

// The EHLO reply decides which mechanisms are known and whether AUTH LOGIN
// is sent at all.
TEST(SmtpSession, EhloRepliesAndTheLoginTheyLeadTo) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> mechanisms;
    std::vector<std::string> commands;  // up to MAIL FROM
  };
  const std::vector<std::string> withLogin = {"EHLO client.test", "RSET",     "AUTH LOGIN",
                                              "dXNlcg==",         "c2VjcmV0", "MAIL FROM:<sender@example.com>"};
  const std::vector<std::string> withoutLogin = {"EHLO client.test", "RSET", "MAIL FROM:<sender@example.com>"};
  const Case cases[] = {
      {"AUTH LOGIN PLAIN",
       R"({"replies":{"EHLO":[["250-x","250-AUTH LOGIN PLAIN","250 HELP"]]}})",
       {"", "LOGIN", "PLAIN"},
       withLogin},
      {"lower case", R"({"replies":{"EHLO":[["250-x","250-auth login","250 HELP"]]}})", {"", "LOGIN"}, withLogin},
      {"AUTH=LOGIN PLAIN",
       R"({"replies":{"EHLO":[["250-x","250-AUTH=LOGIN PLAIN","250 OK"]]}})",
       {"", "LOGIN", "PLAIN"},
       withLogin},
      {"two lines",
       R"({"replies":{"EHLO":[["250-x","250-AUTH LOGIN CRAM-MD5","250 AUTH=LOGIN"]]}})",
       {"", "LOGIN", "CRAM-MD5"},
       withLogin},
      {"no AUTH line", R"({"replies":{"EHLO":[["250-x","250-SIZE 1000","250 HELP"]]}})", {}, withoutLogin},
      {"AUTHX is no AUTH line", R"({"replies":{"EHLO":[["250-x","250 AUTHX LOGIN"]]}})", {}, withoutLogin},
      // PLAIN stands in for LOGIN (a common default of submission servers).
      {"only PLAIN",
       R"({"replies":{"EHLO":[["250-x","250 AUTH PLAIN"]],"AUTH":["235 ok"]}})",
       {"", "PLAIN"},
       {"EHLO client.test", "RSET", "AUTH PLAIN AHVzZXIAc2VjcmV0", "MAIL FROM:<sender@example.com>"}},
      {"PLAIN before LOGIN",
       R"({"replies":{"EHLO":[["250-x","250 AUTH PLAIN CRAM-MD5 LOGIN"]]}})",
       {"", "PLAIN", "CRAM-MD5", "LOGIN"},
       withLogin},
      {"EHLO refused",
       R"({"replies":{"EHLO":["502 unknown"]}})",
       {},
       {"EHLO client.test", "HELO client.test", "RSET", "MAIL FROM:<sender@example.com>"}},
      {"multi-line without blank",
       R"({"replies":{"EHLO":[["250-x","250-AUTH LOGIN","250"]]}})",
       {"", "LOGIN"},
       withLogin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    auto smtp = Client(server.Port());
    TIdMessage m(nullptr);
    FillQuoteMessage(m);
    smtp->Connect(-1);
    EXPECT_EQ(smtp->OfferedMechanisms()->ToVector(), c.mechanisms);
    smtp->Send(&m);
    smtp->Disconnect();
    auto commands = server.Lines("C: ");
    server.WaitFor("CLOSED 1");
    commands = server.Lines("C: ");
    commands.resize(std::min(commands.size(), c.commands.size()));
    EXPECT_EQ(commands, c.commands);
  }
}

// 80,000 mechanisms on 80 lines (within the reply's caps): each name once,
// in order. The parser used to be quadratic here (13.6 s).
TEST(SmtpSession, EhloWithEightyThousandMechanisms) {
  Scripted server(R"({"replies":{"EHLO":[{"auth_words":80000}]}})");
  auto smtp = Client(server.Port());
  smtp->Connect(-1);
  const TStringList& offered = *smtp->OfferedMechanisms();
  ASSERT_EQ(offered.Count(), 80001);
  EXPECT_EQ(offered[0], "");
  EXPECT_EQ(offered[1], "M0");
  EXPECT_EQ(offered[80000], "M79999");
  smtp->Disconnect();
}

// A CR or LF in anything from outside that goes into a command or a header
// used to become a line of its own on the wire (an extra "RCPT TO:", a forged
// "Bcc:"). Each is refused with a clear error before the first command of
// Send: the server sees nothing but the greeting dialogue and QUIT.
TEST(SmtpSession, LineBreaksInValuesAreRefusedBeforeAnythingIsSent) {
  TempDir dir;
  WriteFile(dir.File("a.txt"), "abc");
  struct Case {
    const char* error;
    std::function<void(TIdMessage&, TIdSMTP&)> spoil;
  };
  const std::string inject = "\r\nBcc: evil@example.com";
  const Case cases[] = {
      {"The sender address holds a CR or LF and cannot be sent",
       [](TIdMessage& m, TIdSMTP&) { m.From()->SetAddress("a@example.com>\r\nRCPT TO:<evil@example.com"); }},
      {"The recipient address holds a CR or LF and cannot be sent",
       [](TIdMessage& m, TIdSMTP&) { m.Recipients()->Items(0)->SetAddress("b@example.com>\nRCPT TO:<evil@x"); }},
      {"The recipient address holds a CR or LF and cannot be sent",
       [](TIdMessage& m, TIdSMTP&) { m.BccList()->Add()->SetAddress("c@example.com\r"); }},
      {"The MailAgent holds a CR or LF and cannot be sent",
       [&](TIdMessage&, TIdSMTP& s) { s.SetMailAgent("agent" + inject); }},
      {"The \"Subject\" header holds a CR or LF that would start a line of its own",
       [&](TIdMessage& m, TIdSMTP&) { m.SetSubject("hi" + inject); }},
      {"The \"Subject\" header holds a CR or LF that would start a line of its own",
       [](TIdMessage& m, TIdSMTP&) { m.SetSubject("a fold, then a blank line\r\n \r\n"); }},
      {"The \"Organization\" header holds a CR or LF that would start a line of its own",
       [](TIdMessage& m, TIdSMTP&) { m.SetOrganization("Org\nBcc: evil@example.com"); }},
      {"The \"References\" header holds a CR or LF that would start a line of its own",
       [](TIdMessage& m, TIdSMTP&) { m.SetReferences("<a@b>\r\n\r\nbody"); }},
      {"The \"From\" name holds a CR or LF that would start a line of its own",
       [&](TIdMessage& m, TIdSMTP&) { m.From()->SetName("Bob" + inject); }},
      {"The \"Reply-To\" address holds a CR or LF that would start a line of its own",
       [](TIdMessage& m, TIdSMTP&) { m.ReplyTo()->Add()->SetAddress("d@example.com\r\n"); }},
      {"The extra header line holds a CR or LF that would start a line of its own",
       [&](TIdMessage& m, TIdSMTP&) { m.ExtraHeaders()->Add("X-Tag: 1" + inject); }},
      {"The attachment name holds a CR or LF that would start a line of its own",
       [&](TIdMessage& m, TIdSMTP&) {
         TIdAttachment::Create(m.PartList(), dir.File("a.txt"))->SetAttachmentName("a.txt\r\nContent-Type: x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Scripted server;
    auto smtp = Client(server.Port());
    smtp->SetAuthenticationType(atNone);
    TIdMessage m(nullptr);
    FillQuoteMessage(m);
    c.spoil(m, *smtp);
    smtp->Connect(-1);
    try {
      smtp->Send(&m);
      ADD_FAILURE() << "sent";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
    smtp->Disconnect();
    server.WaitFor("CLOSED 1");
    EXPECT_EQ(server.Lines("C: "), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
  }

  // The HELO name is checked before connecting; EXPN and VRFY before their command.
  Scripted server;
  auto smtp = Client(server.Port());
  smtp->SetHeloName("client.test\r\nMAIL FROM:<evil@example.com>");
  EXPECT_THROW(smtp->Connect(-1), EIdException);
  EXPECT_FALSE(smtp->Connected());
  smtp->SetHeloName("client.test");
  smtp->Connect(-1);
  EXPECT_THROW(smtp->Expand("list\r\nRCPT TO:<evil@example.com>"), EIdException);
  EXPECT_THROW(smtp->Verify("user\nRCPT TO:<evil@example.com>"), EIdException);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  EXPECT_EQ(server.Lines("C: "), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
}

// A fold (CR LF and a blank, then more text) is the header's own syntax and
// stays allowed: it arrives as a continuation line.
TEST(SmtpSession, FoldedSubjectIsSentAsAContinuationLine) {
  Scripted server;
  auto smtp = Client(server.Port());
  smtp->SetAuthenticationType(atNone);
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  m.SetSubject("first\r\n second");
  smtp->Connect(-1);
  smtp->Send(&m);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  const auto data = server.Lines("D: ");
  ASSERT_GE(data.size(), 3u);
  EXPECT_EQ(data[1], "Subject: first");
  EXPECT_EQ(data[2], " second");
}

TEST(SmtpSession, UseEhloFalseGreetsWithHeloOnly) {
  Scripted server;
  auto smtp = Client(server.Port());
  smtp->SetUseEhlo(false);
  smtp->Connect(-1);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  EXPECT_EQ(server.Lines("C: "), (std::vector<std::string>{"HELO client.test", "QUIT"}));
}

// A refused login fails that Send only; the next Send on the same
// connection starts with RSET and logs in again.
TEST(SmtpSession, RefusedLoginIsRetriedOnTheNextSend) {
  Scripted server(R"({"replies":{"AUTH_PASS":["535 5.7.8 Bad credentials","235 ok"]}})");
  auto smtp = Client(server.Port());
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  smtp->Connect(-1);
  EXPECT_THROW(smtp->Send(&m), EIdProtocolReplyError);
  EXPECT_FALSE(smtp->Authenticated());
  smtp->Send(&m);
  EXPECT_TRUE(smtp->Authenticated());
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  auto c = server.Lines("C: ");
  std::vector<std::string> expected = {"EHLO client.test",
                                       "RSET",
                                       "AUTH LOGIN",
                                       "dXNlcg==",
                                       "c2VjcmV0",
                                       "RSET",
                                       "AUTH LOGIN",
                                       "dXNlcg==",
                                       "c2VjcmV0",
                                       "MAIL FROM:<sender@example.com>",
                                       "RCPT TO:<phone@sms.example.com>",
                                       "DATA",
                                       ".",
                                       "QUIT"};
  EXPECT_EQ(c, expected);
}

// A reply whose code changes inside it ends the session at once: nothing is
// sent after it. Before, the EHLO reply ended at "251 odd line", the
// left-over "250 AUTH LOGIN" answered the next command, and every answer
// after it came one step late.
TEST(SmtpSession, AReplyWhoseCodeChangesInsideItEndsTheSession) {
  Scripted server(R"({"replies":{"EHLO":[["250-peer","251 odd line","250 AUTH LOGIN"]]}})");
  auto smtp = Client(server.Port());
  try {
    smtp->Connect(-1);
    ADD_FAILURE() << "the changed code was accepted";
  } catch (const EIdReplyCodeChanged& e) {
    EXPECT_EQ(e.Message(),
              "The server changed its reply code inside one reply: \"250-peer\" was followed by "
              "\"251 odd line\".");
  }
  EXPECT_FALSE(smtp->Connected());
  server.WaitFor("CLOSED 1");
  EXPECT_EQ(server.Lines("C: "), std::vector<std::string>{"EHLO client.test"});
}

TEST(SmtpSession, RefusedRecipientRaisesWithTheServersTextAndLeavesTheConnectionUsable) {
  struct Case {
    const char* refusal;  // the JSON of the first reply to RCPT
    std::string message;
  } const cases[] = {
      {R"("550 5.1.1 No such user")", "5.1.1 No such user\r\n"},
      {R"(["550-5.1.1 No such user", "550 5.1.1 here"])", "5.1.1 No such user\r\n5.1.1 here\r\n"},
  };
  for (const Case& c : cases) {
    Scripted server(std::string(R"({"replies":{"RCPT":[)") + c.refusal + R"(,"250 OK"]}})");
    auto smtp = Client(server.Port());
    smtp->SetReadTimeout(20000);
    TIdMessage m(nullptr);
    FillQuoteMessage(m);
    smtp->Connect(-1);
    const auto start = std::chrono::steady_clock::now();
    try {
      smtp->Send(&m);
      ADD_FAILURE() << "550 must raise";
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyCode(), 550);
      EXPECT_EQ(e.Message(), c.message);
    } catch (const EIdException& e) {
      ADD_FAILURE() << e.Message();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.refusal;
    EXPECT_TRUE(smtp->Connected());
    smtp->Send(&m);
    smtp->Disconnect();
    server.WaitFor("CLOSED 1");
    auto commands = server.Lines("C: ");
    std::vector<std::string> expected = {"EHLO client.test",
                                         "RSET",
                                         "AUTH LOGIN",
                                         "dXNlcg==",
                                         "c2VjcmV0",
                                         "MAIL FROM:<sender@example.com>",
                                         "RCPT TO:<phone@sms.example.com>",
                                         "RSET",
                                         "MAIL FROM:<sender@example.com>",
                                         "RCPT TO:<phone@sms.example.com>",
                                         "DATA",
                                         ".",
                                         "QUIT"};
    EXPECT_EQ(commands, expected) << c.refusal;
  }
}

TEST(SmtpSession, RecipientsThenCopiesThenBlindCopiesWithoutRemovingDuplicates) {
  Scripted server(R"({"replies":{"EHLO":["250 no auth here"]}})");
  auto smtp = Client(server.Port());
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  m.CCList()->Add()->SetAddress("phone@sms.example.com");
  m.BccList()->Add()->SetAddress("hidden@example.com");
  m.Recipients()->Add()->SetAddress("");
  smtp->Connect(-1);
  smtp->Send(&m);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  std::vector<std::string> rcpt;
  for (const auto& c : server.Lines("C: ")) {
    if (c.rfind("RCPT", 0) == 0) rcpt.push_back(c);
  }
  EXPECT_EQ(rcpt, (std::vector<std::string>{"RCPT TO:<phone@sms.example.com>", "RCPT TO:<>",
                                            "RCPT TO:<phone@sms.example.com>", "RCPT TO:<hidden@example.com>"}));
  for (const auto& d : server.Lines("D: ")) EXPECT_EQ(d.find("hidden@"), std::string::npos) << d;
}

TEST(SmtpSession, EmptyUserNameIsSentAsAnEmptyLine) {
  Scripted server;
  auto smtp = Client(server.Port(), "", "pw");
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  smtp->Connect(-1);
  smtp->Send(&m);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  auto c = server.Lines("C: ");
  ASSERT_GE(c.size(), 5u);
  EXPECT_EQ(c[2], "AUTH LOGIN");
  EXPECT_EQ(c[3], "");
  EXPECT_EQ(c[4], "cHc=");
}

TEST(SmtpSession, MailAgentBecomesTheLastHeaderAndAnEmptyOneRemovesIt) {
  Scripted server;
  auto smtp = Client(server.Port());
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  m.ExtraHeaders()->Add("X-Mailer: old agent");
  smtp->SetMailAgent("Tervolin 1.0");
  smtp->Connect(-1);
  smtp->Send(&m);
  EXPECT_EQ(m.ExtraHeaders()->ValueOf("X-Mailer"), "Tervolin 1.0");
  smtp->SetMailAgent("");
  smtp->Send(&m);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  auto d = server.Lines("D: ");
  // First message: five headers and X-Mailer, blank, body; second: five headers, blank, body.
  ASSERT_EQ(d.size(), 8u + 7u);
  EXPECT_EQ(d[5], "X-Mailer: Tervolin 1.0");
  EXPECT_EQ(d[6], "");
  for (size_t i = 8; i < d.size(); ++i) EXPECT_EQ(d[i].find("X-Mailer"), std::string::npos);
  EXPECT_EQ(m.ExtraHeaders()->IndexOfHeader("X-Mailer"), -1);
}

TEST(SmtpSession, ExpandAndVerify) {
  Scripted server(R"({"replies":{"VRFY":["252 Cannot verify","251 User not local <u@elsewhere>"],
                                 "EXPN":[["250-First <a@x>","250 Second <b@x>"],"550 No such list"]}})");
  auto smtp = Client(server.Port());
  smtp->Connect(-1);
  EXPECT_THROW(smtp->Verify("nobody"), EIdProtocolReplyError);
  EXPECT_EQ(smtp->Verify("u"), "User not local <u@elsewhere>");
  smtp->Expand("list");
  EXPECT_EQ(smtp->LastReply()->Text()->ToVector(), (std::vector<std::string>{"First <a@x>", "Second <b@x>"}));
  EXPECT_THROW(smtp->Expand("none"), EIdProtocolReplyError);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  EXPECT_EQ(server.Lines("C: "),
            (std::vector<std::string>{"EHLO client.test", "VRFY nobody", "VRFY u", "EXPN list", "EXPN none", "QUIT"}));
}

// A greeting or introduction that fails closes the connection again, with
// QUIT first while it is still open.
TEST(SmtpSession, FailedGreetingOrHeloDisconnects) {
  struct Case {
    const char* name;
    const char* script;
    int code;
    std::vector<std::string> commands;
  };
  const Case cases[] = {
      {"greeting 554", R"({"greeting":"554 go away"})", 554, {"QUIT"}},
      {"HELO refused",
       R"({"replies":{"EHLO":["500 no"],"HELO":["501 no either"]}})",
       501,
       {"EHLO client.test", "HELO client.test", "QUIT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    auto smtp = Client(server.Port());
    try {
      smtp->Connect(-1);
      FAIL() << "must raise";
    } catch (const EIdProtocolReplyError& e) {
      EXPECT_EQ(e.ReplyCode(), c.code);
    }
    EXPECT_FALSE(smtp->Connected());
    server.WaitFor("CLOSED 1");
    EXPECT_EQ(server.Lines("C: "), c.commands);
  }
}

TEST(SmtpSession, DisconnectWhenNotConnectedSendsNothingAndForgetsTheLogin) {
  TIdSMTP smtp(nullptr);
  smtp.Disconnect();
  EXPECT_FALSE(smtp.Authenticated());
  EXPECT_FALSE(smtp.Connected());
}

// Regression: a login must not be carried over to a new connection. The
// server dropped the first session after the login (nobody called
// Disconnect); the next Connect must log in again, or MAIL FROM is refused.
TEST(SmtpSession, ANewConnectionLogsInAgainAfterTheServerDroppedTheOldOne) {
  Scripted server(R"({"replies":{"RCPT":["CLOSE","250 OK"]}})");
  auto smtp = Client(server.Port());
  TIdMessage m(nullptr);
  FillQuoteMessage(m);
  smtp->Connect(-1);
  EXPECT_THROW(smtp->Send(&m), EIdException);
  server.WaitFor("CLOSED 1");
  if (smtp->Connected()) smtp->TIdTCPConnection::Disconnect();  // the socket only, as a dropped peer leaves it
  smtp->Connect(-1);
  smtp->Send(&m);
  smtp->Disconnect();
  server.WaitFor("CLOSED 2");
  auto c = server.Lines("C: ");
  EXPECT_EQ(std::count(c.begin(), c.end(), "AUTH LOGIN"), 2);
}

// A reply line of 10 MB: the line limit stops it long before it is read
// whole, and the failed greeting closes the connection.
TEST(SmtpSession, TenMegabyteReplyLineIsRefused) {
  Scripted server(R"({"greeting":{"huge":10485760,"code":"220"}})");
  auto smtp = Client(server.Port());
  EXPECT_THROW(smtp->Connect(-1), EIdReadLnMaxLineLengthExceeded);
  EXPECT_FALSE(smtp->Connected());
}

// A server that accepts and then stays silent: the connection's bound on a
// wait without a ReadTimeout (SilentPeerTimeout) ends the wait with "Read
// Timeout", at the greeting as well as after the message text.
TEST(SmtpSession, SilentServerEndsInReadTimeout) {
  struct Case {
    const char* name;
    const char* script;
    bool failsInConnect;
  };
  const Case cases[] = {
      {"silent greeting", R"({"greeting":"SILENT"})", true},
      {"silent after the text", R"({"replies":{"DOT":["SILENT"]}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(c.script);
    auto smtp = Client(server.Port());
    smtp->SetSilentPeerTimeout(1000);
    TIdMessage m(nullptr);
    FillQuoteMessage(m);
    auto start = std::chrono::steady_clock::now();
    try {
      smtp->Connect(-1);
      EXPECT_FALSE(c.failsInConnect);
      smtp->Send(&m);
      FAIL() << "the silent server must end in a time-out";
    } catch (const EIdReadTimeout& e) {
      EXPECT_EQ(e.Message(), "Read Timeout");
    }
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(30));  // a hang guard only
    if (c.failsInConnect) {
      EXPECT_FALSE(smtp->Connected());
    }
    smtp->Disconnect();
  }
}

// A server whose listen queue is full never completes the connect; a
// positive time-out ends the wait with "Connect timed out." and leaves the
// client closed.
TEST(SmtpSession, BoundedConnectToAServerThatTakesNoCalls) {
  Scripted server(R"({"no_accept":true})");
  auto smtp = Client(server.Port());
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(smtp->Connect(1000), EIdConnectTimeout);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(30));  // a hang guard only
  EXPECT_FALSE(smtp->Connected());
}

// Replies ended by LF alone, and replies that arrive one byte at a time:
// the whole transaction still reads every reply whole.
TEST(SmtpSession, RepliesEndedByLfOrSplitIntoSingleBytes) {
  for (const char* script : {R"({"lf_only":true})", R"({"split":true})"}) {
    SCOPED_TRACE(script);
    Scripted server(script);
    auto smtp = Client(server.Port());
    TIdMessage m(nullptr);
    FillQuoteMessage(m);
    smtp->Connect(-1);
    EXPECT_EQ(smtp->OfferedMechanisms()->IndexOf("LOGIN"), 1);
    smtp->Send(&m);
    EXPECT_EQ(smtp->LastReply()->NumericCode(), 250);
    EXPECT_EQ(smtp->LastReply()->Text()->Strings(0), "OK queued");
    smtp->Disconnect();
    server.WaitFor("CLOSED 1");
    EXPECT_EQ(server.Lines("C: ").back(), "QUIT");
  }
}
