// Command pipelining (RFC 2920) against the scripted server, which logs
// every receive ("READ <n>": n lines came in one piece), and against Exim,
// which offers PIPELINING and refuses a client that sends early without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "message/message.h"
#include "net/exceptions.h"
#include "smtp/smtp.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;

namespace {

const char* const kEhloWithPipelining = R"(["250-scripted.test", "250-PIPELINING", "250-AUTH LOGIN", "250 HELP"])";

void FillMessage(TIdMessage& m) {
  m.From()->SetAddress("sender@example.com");
  m.Recipients()->Add()->SetAddress("one@example.com");
  m.CCList()->Add()->SetAddress("two@example.com");
  m.Body()->SetText("_2345,67_+1,2%");
  m.SetSubject("ZOZ20ID");
}

std::unique_ptr<TIdSMTP> Client(int port, bool pipelining) {
  auto smtp = std::make_unique<TIdSMTP>(nullptr);
  SetUpLogin(*smtp, "127.0.0.1", port);
  smtp->SetHeloName("client.test");
  smtp->SetUsePipelining(pipelining);
  smtp->SetReadTimeout(10000);
  return smtp;
}

// The commands of each receive of the server (the message text and its
// "." left out): what arrived in one piece.
std::vector<std::vector<std::string>> Pieces(const std::vector<std::string>& events) {
  std::vector<std::vector<std::string>> pieces;
  bool fresh = false;
  for (const auto& e : events) {
    if (e.rfind("READ ", 0) == 0) {
      fresh = true;
    } else if (e.rfind("C: ", 0) == 0 && e != "C: .") {
      if (fresh) pieces.emplace_back();
      fresh = false;
      pieces.back().push_back(e.substr(3));
    }
  }
  return pieces;
}

}  // namespace

TEST(SmtpPipelining, OneGroupPerMessageAndTheSameCommandsAsWithout) {
  using Piece = std::vector<std::string>;
  const Piece login = {"AUTH LOGIN", "dXNlcg==", "c2VjcmV0"};
  const Piece envelope = {"MAIL FROM:<sender@example.com>", "RCPT TO:<one@example.com>", "RCPT TO:<two@example.com>",
                          "DATA"};
  Piece all = {"EHLO client.test", "RSET"};
  all.insert(all.end(), login.begin(), login.end());
  all.insert(all.end(), envelope.begin(), envelope.end());
  all.push_back("RSET");
  all.insert(all.end(), envelope.begin(), envelope.end());
  all.push_back("QUIT");
  std::vector<Piece> oneByOne;
  for (const auto& command : all) oneByOne.push_back({command});
  // RSET leaves with AUTH LOGIN, which ends its group; the answers to the
  // prompts go one by one, the envelope in one piece; the second message's
  // RSET joins its envelope.
  Piece reset = {"RSET"};
  reset.insert(reset.end(), envelope.begin(), envelope.end());
  const std::vector<Piece> grouped = {
      {"EHLO client.test"}, {"RSET", "AUTH LOGIN"}, {"dXNlcg=="}, {"c2VjcmV0"}, envelope, reset, {"QUIT"}};
  struct Case {
    const char* name;
    bool offered;
    bool pipelining;
    const std::vector<Piece>& pieces;
  } const cases[] = {
      {"offered and on", true, true, grouped},
      {"offered and off", true, false, oneByOne},
      {"not offered", false, true, oneByOne},
  };
  for (const Case& c : cases) {
    Scripted server(std::string(R"({"log_reads":true,"replies":{"EHLO":[)") +
                    (c.offered ? kEhloWithPipelining : R"(["250-scripted.test", "250-AUTH LOGIN", "250 HELP"])") +
                    "]}}");
    auto smtp = Client(server.Port(), c.pipelining);
    smtp->Connect(-1);
    EXPECT_EQ(smtp->PipeliningOffered(), c.offered) << c.name;
    for (int i = 0; i < 2; ++i) {
      TIdMessage m(nullptr);
      FillMessage(m);
      smtp->Send(&m);
    }
    smtp->Disconnect();
    const auto events = server.WaitFor("CLOSED 1");
    auto commands = server.Lines("C: ");
    std::erase(commands, ".");
    EXPECT_EQ(commands, all) << c.name;
    EXPECT_EQ(Pieces(events), c.pieces) << c.name;
    EXPECT_EQ(std::count(events.begin(), events.end(), "C: ."), 2) << c.name;
  }
}

// Each place in the login and the group refuses in turn. The pipelined client must raise
// what the one that waits for every reply raises (code, text and LastReply),
// send nothing of the message, and leave the connection ready for the next
// message, or closed where the server would otherwise take an empty one.
TEST(SmtpPipelining, ARefusalAnywhereInTheGroupIsReportedAsWithoutIt) {
  struct Case {
    const char* name;
    const char* replies;      // JSON: replies of the first message, then acceptance
    std::optional<int> code;  // what Send raises; none: it succeeds
    bool staysConnected;      // pipelined
    bool loneDot;             // pipelined: a "." ended an unwanted data phase
  } const cases[] = {
      {"RSET refused (any reply will do)", R"("RSET":["500 what"])", std::nullopt, true, false},
      {"AUTH LOGIN refused", R"("AUTH":["504 unknown mechanism","334 VXNlcm5hbWU6"])", 504, true, false},
      {"user name refused", R"("AUTH_USER":["535 no such user","334 UGFzc3dvcmQ6"])", 535, true, false},
      {"password refused", R"("AUTH_PASS":["535 bad credentials","235 ok"])", 535, true, false},
      {"sender refused",
       R"("MAIL":["550 sender refused","250 OK"],"RCPT":["503 need MAIL","503 need MAIL","250 OK"],"DATA":["503 need RCPT","354 go"])",
       550, true, false},
      {"first recipient refused, DATA refused",
       R"("RCPT":["550 no such user","250 OK"],"DATA":["554 no valid recipients","354 go"])", 550, true, false},
      {"second recipient refused, DATA accepted", R"("RCPT":["250 OK","551 user not local","250 OK"])", 551, false,
       false},
      {"every recipient refused, DATA accepted", R"("RCPT":["550 no","550 no","250 OK"])", 550, true, true},
      {"DATA refused", R"("DATA":["452 no room","354 go"])", 452, true, false},
  };
  for (const Case& c : cases) {
    std::optional<int> raised[2];
    std::string text[2];
    int lastReply[2] = {0, 0};
    for (int mode = 0; mode < 2; ++mode) {
      const bool pipelining = mode == 1;
      Scripted server(std::string(R"({"replies":{"EHLO":[)") + kEhloWithPipelining + "]," + c.replies + "}}");
      auto smtp = Client(server.Port(), pipelining);
      smtp->Connect(-1);
      TIdMessage m(nullptr);
      FillMessage(m);
      try {
        smtp->Send(&m);
      } catch (const EIdProtocolReplyError& e) {
        raised[mode] = e.ReplyCode();
        text[mode] = e.Message();
        lastReply[mode] = smtp->LastReply()->NumericCode();
      }
      if (!pipelining) {
        smtp->Disconnect();
        continue;
      }
      EXPECT_EQ(smtp->Connected(), c.staysConnected) << c.name;
      if (smtp->Connected()) {
        // The replies of the group were all taken: the next message works.
        TIdMessage again(nullptr);
        FillMessage(again);
        EXPECT_NO_THROW(smtp->Send(&again)) << c.name;
        smtp->Disconnect();
      }
      const auto events = server.WaitFor("CLOSED 1");
      // Nothing of the first message's text reaches the server after a
      // refusal; a lone "." may end an unwanted data phase.
      int resets = 0, dots = 0, textLines = 0;
      for (const auto& e : events) {
        if (e == "C: RSET" && ++resets == 2) break;
        if (e == "C: .") ++dots;
        if (e.rfind("D: ", 0) == 0) ++textLines;
      }
      EXPECT_EQ(textLines > 0, !c.code) << c.name;
      EXPECT_EQ(dots, c.code ? (c.loneDot ? 1 : 0) : 1) << c.name;
    }
    EXPECT_EQ(raised[1], c.code) << c.name;
    EXPECT_EQ(raised[1], raised[0]) << c.name;
    EXPECT_EQ(text[1], text[0]) << c.name;
    EXPECT_EQ(lastReply[1], lastReply[0]) << c.name;
  }
}

// Exim offers PIPELINING and rejects a client that sends ahead of its
// replies without it ("synchronization error"): both messages arrive.
TEST(SmtpPipelining, EximTakesPipelinedMessages) {
  Exim exim("user", "secret");
  auto smtp = Client(exim.Port(), true);
  smtp->SetReadTimeout(0);
  smtp->Connect(-1);
  EXPECT_TRUE(smtp->PipeliningOffered());
  for (int i = 0; i < 2; ++i) {
    TIdMessage m(nullptr);
    FillMessage(m);
    m.Recipients()->Clear();
    m.CCList()->Clear();
    m.Recipients()->Add()->SetAddress("phone@sms.example.com");
    smtp->Send(&m);
  }
  smtp->Disconnect();
  auto delivered = exim.Delivered(2);
  ASSERT_EQ(delivered.size(), 2u);
  for (const auto& d : delivered) EXPECT_NE(d.find("_2345,67_+1,2%"), std::string::npos);
}
