// The OAuth logins (OAUTHBEARER, XOAUTH2) against the scripted server: which
// mechanism the EHLO reply leads to, the exact initial response, and a
// refused token's exchange (the 334 with the JSON error, the client's end of
// it, the 535). tests/smtp/postfix_oauth_test.cpp meets a real server.
#include <gtest/gtest.h>

#include "message/message.h"
#include "net/exceptions.h"
#include "smtp/smtp.h"
#include "tests/smtp/smtp_peers.h"

using namespace smtptest;

namespace {

// Holds every punctuation mark a bearer token may contain (. - _ ~ + /) and a trailing "=", so a
// client that is too strict about the characters of a token fails these tests.
const char kToken[] = "ya29.tok-en_~+/=";

// Independent of the encoder under test.
std::string Base64Decode(const std::string& text) {
  // Each character adds 6 bits on the right, and a byte is taken from the top of the count as soon
  // as 8 are there. "AQ==" gives 0 and 16: after 12 bits, 4 are left over and 16 >> 4 is \x01. The
  // padding ends the loop and the 4 spare bits are dropped.
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    // Old bits are not cleared: they move up and off the end of the unsigned value, and the mask
    // below keeps them out of the byte.
    bits = (bits << 6) | unsigned(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

// The sender set here is the address that the MAIL FROM check below expects.
void FillMessage(TIdMessage& m) {
  m.From()->SetAddress("sender@example.com");
  m.Recipients()->Add()->SetAddress("phone@sms.example.com");
  m.Body()->SetText("_2345,67_+1,2%");
  m.SetSubject("ZOZ20ID");
}

// The settings come back in the expected traffic: the user and the host in the login response, the
// HELO name in "EHLO client.test". A password is set as well, so a client that fell back to PLAIN
// or LOGIN would have something to log in with, and the command lists would show it.
std::unique_ptr<TIdSMTP> TokenClient(int port, TAuthenticationType type, const std::string& user = "user") {
  auto smtp = std::make_unique<TIdSMTP>(nullptr);
  smtp->SetHost("127.0.0.1");
  smtp->SetPort(port);
  smtp->SetAuthenticationType(type);
  smtp->SetUsername(user);
  smtp->SetPassword("never-sent");
  smtp->SetAccessToken(kToken);
  smtp->SetHeloName("client.test");
  return smtp;
}

// The inner list is one reply of several lines ("250-" says that more follow, "250 " ends it),
// with the offer in the middle. AUTH is answered 235 at once, so the login takes a single
// exchange.
std::string Ehlo(const std::string& auth) {
  return R"({"replies":{"EHLO":[["250-scripted.test","250-AUTH )" + auth +
         R"(","250 HELP"]],"AUTH":["235 2.7.0 ok"]}})";
}

}  // namespace

// What each offer leads to; the response is shown decoded (^A as \x01).
TEST(SmtpOAuth, TheOfferDecidesTheMechanismAndTheResponseIsExact) {
  // PORT stands in until the server of the case is running and its port is known. The literal is
  // split before "auth" because a hex escape takes every hex digit that follows: "\x01auth" would
  // start with the character \x1a.
  const std::string bearer =
      std::string("n,a=user,\x01host=127.0.0.1\x01port=PORT\x01") + "auth=Bearer " + kToken + "\x01\x01";
  const std::string xoauth2 = std::string("user=user\x01") + "auth=Bearer " + kToken + "\x01\x01";
  struct Case {
    const char* name;
    TAuthenticationType type;
    const char* offer;
    const char* mechanism;  // empty: refused before RSET
    std::string response;
  };
  // The first row offers XOAUTH2 ahead of OAUTHBEARER and still expects OAUTHBEARER, so the
  // client's preference counts and not the server's order. The fourth row offers the names in
  // lower case, yet the command must carry them in capitals. The refused rows must not fall back
  // to a password login or to the other token mechanism.
  const Case cases[] = {
      {"both offered: OAUTHBEARER first", atOAuth2, "XOAUTH2 OAUTHBEARER PLAIN LOGIN", "OAUTHBEARER", bearer},
      {"only XOAUTH2", atOAuth2, "PLAIN LOGIN XOAUTH2", "XOAUTH2", xoauth2},
      {"XOAUTH2 asked for", atXOAuth2, "OAUTHBEARER XOAUTH2", "XOAUTH2", xoauth2},
      {"OAUTHBEARER asked for", atOAuthBearer, "xoauth2 oauthbearer", "OAUTHBEARER", bearer},
      {"no token mechanism", atOAuth2, "PLAIN LOGIN", "", ""},
      {"XOAUTH2 asked for, not offered", atXOAuth2, "OAUTHBEARER", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted server(Ehlo(c.offer));
    auto smtp = TokenClient(server.Port(), c.type);
    TIdMessage m(nullptr);
    FillMessage(m);
    smtp->Connect(-1);
    EXPECT_TRUE(smtp->UseEhlo());
    // Asked between Connect and Send: the offer has to be known from the EHLO reply alone. An
    // empty mechanism in the table means that the answer is no.
    EXPECT_EQ(smtp->AuthTypeOffered(c.type), *c.mechanism != 0);
    if (*c.mechanism == 0) {
      try {
        smtp->Send(&m);
        FAIL() << "a token login that cannot be done must not mail";
      } catch (const EIdException& e) {
        EXPECT_NE(std::string(e.what()).find("offers no"), std::string::npos) << e.what();
      }
      smtp->Disconnect();
      // Lines reads what the last WaitFor collected, so the wait for the end of the connection has
      // to come first.
      server.WaitFor("CLOSED 1");
      // No RSET, AUTH or MAIL: the refusal comes before Send writes anything.
      EXPECT_EQ(server.Lines("C: "), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
      continue;
    }
    smtp->Send(&m);
    EXPECT_TRUE(smtp->Authenticated());
    smtp->Disconnect();
    server.WaitFor("CLOSED 1");
    const auto commands = server.Lines("C: ");
    // The checks below index up to 3: EHLO, RSET, AUTH, MAIL FROM. The assertion ends the test
    // instead of reading past the end.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands[1], "RSET");
    const std::string head = std::string("AUTH ") + c.mechanism + " ";
    ASSERT_EQ(commands[2].rfind(head, 0), 0u) << commands[2];
    std::string expected = c.response;
    // Changes the OAUTHBEARER response alone, as the XOAUTH2 one names no port. The search is case
    // sensitive, so it passes over the key "port=" and finds its value.
    if (auto at = expected.find("PORT"); at != std::string::npos)
      expected.replace(at, 4, std::to_string(server.Port()));
    // The response is expected on the AUTH line itself, not after a 334. Comparing the decoded
    // text makes a failure readable.
    EXPECT_EQ(Base64Decode(commands[2].substr(head.size())), expected);
    EXPECT_EQ(commands[3], "MAIL FROM:<sender@example.com>");
  }
}

// A user name with "," and "=" is escaped in the GS2 header (RFC 5801).
TEST(SmtpOAuth, OAuthBearerEscapesTheUserName) {
  Scripted server(Ehlo("OAUTHBEARER"));
  auto smtp = TokenClient(server.Port(), atOAuth2, "me,you=@example.com");
  TIdMessage m(nullptr);
  FillMessage(m);
  smtp->Connect(-1);
  smtp->Send(&m);
  smtp->Disconnect();
  server.WaitFor("CLOSED 1");
  const auto commands = server.Lines("C: ");
  ASSERT_GE(commands.size(), 3u);
  // "AUTH OAUTHBEARER " is 17 characters long (5 + 11 + 1). The 31 decoded ones are "n,a=" (4),
  // the escaped name (23), the comma, \x01 and the "ho" of the host field. That is enough to show
  // that "," became =2C, "=" became =3D, and the header ended where it should.
  EXPECT_EQ(Base64Decode(commands[2].substr(17)).substr(0, 31), "n,a=me=2Cyou=3D@example.com,\x01ho");
}

// A refused token: the server's 334 carries base64 JSON; the client answers
// OAUTHBEARER's with a lone ^A ("AQ==") and XOAUTH2's with an empty line,
// reads the 535, and reports the JSON's status in words. The connection
// stays usable and the next Send tries a login again (with a new token).
TEST(SmtpOAuth, RefusedTokenEndsTheExchangeAndReportsTheStatus) {
  struct Case {
    const char* name;
    TAuthenticationType type;
    const char* offer;
    const char* error;  // base64 JSON of the 334
    const char* clientEnd;
    const char* status;
    const char* words;
    bool scope;
  };
  // The statuses invalid_token and 401 lead to the same words; insufficient_scope is the one that
  // sets ScopeRefused and names the scope needed. An answer that cannot be read as JSON still has
  // to raise the same exception, with an empty status.
  const Case cases[] = {
      // {"status":"invalid_token","scope":"https://outlook.office.com/SMTP.Send","schemes":"bearer"}
      {"OAUTHBEARER, invalid_token", atOAuth2, "OAUTHBEARER XOAUTH2",
       "eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJodHRwczovL291dGxvb2sub2ZmaWNlLmNvbS9TTVRQLlNlbmQiLCJzY2hlbWVzIjo"
       "iYmVhcmVyIn0=",
       "AQ==", "invalid_token", "(invalid_token): it has expired or is not valid (535 5.7.8 no)", false},
      // {"status":"401","schemes":"Bearer","scope":"https://mail.google.com/"}, Google's form
      {"XOAUTH2, 401", atOAuth2, "XOAUTH2",
       "eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==", "", "401",
       "(401): it has expired or is not valid", false},
      // {"status":"insufficient_scope","scope":"mail.send"}
      {"insufficient_scope", atOAuthBearer, "OAUTHBEARER",
       "eyJzdGF0dXMiOiJpbnN1ZmZpY2llbnRfc2NvcGUiLCJzY29wZSI6Im1haWwuc2VuZCJ9", "AQ==", "insufficient_scope",
       "it does not carry the right to send mail (it needs mail.send)", true},
      {"334 that is no JSON", atXOAuth2, "XOAUTH2", "bm90IGpzb24=", "", "", "token: the server gave no reason", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The AUTH replies are used in turn: 334 for the first Send, 235 for the second. AUTH_USER
    // answers the line the client writes after the 334.
    Scripted server(R"({"replies":{"EHLO":[["250-scripted.test","250 AUTH )" + std::string(c.offer) +
                    R"("]],"AUTH":["334 )" + c.error + R"(","235 2.7.0 ok"],"AUTH_USER":["535 5.7.8 no"]}})");
    auto smtp = TokenClient(server.Port(), c.type);
    TIdMessage m(nullptr);
    FillMessage(m);
    smtp->Connect(-1);
    try {
      smtp->Send(&m);
      FAIL() << "a refused token must raise";
    } catch (const EIdSASLTokenRefused& e) {
      // The code reported is that of the 535 that ends the exchange, not of the 334 that brought
      // the JSON. It can be known only if the client finished its half and read on.
      EXPECT_EQ(e.ReplyCode(), 535);
      EXPECT_EQ(e.Status(), c.status);
      EXPECT_EQ(e.ScopeRefused(), c.scope);
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
    EXPECT_FALSE(smtp->Authenticated());
    smtp->Send(&m);  // the second AUTH is answered 235
    EXPECT_TRUE(smtp->Authenticated());
    smtp->Disconnect();
    server.WaitFor("CLOSED 1");
    // Expected order: EHLO, RSET, AUTH, the client's end, RSET, AUTH. No second EHLO appears, as
    // both logins run over one connection. The empty line of XOAUTH2 is an entry of its own, an
    // empty string at index 3.
    const auto commands = server.Lines("C: ");
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ(commands[2].substr(0, 5), "AUTH ");
    EXPECT_EQ(commands[3], c.clientEnd);
    EXPECT_EQ(commands[4], "RSET");
    EXPECT_EQ(commands[5].substr(0, 5), "AUTH ");
  }
}

// A 535 straight away (no 334) is a refused token too; a token that is no
// bearer token is refused before anything is written.
TEST(SmtpOAuth, ImmediateRefusalAndMalformedTokens) {
  {
    Scripted server(R"({"replies":{"EHLO":[["250-x","250 AUTH OAUTHBEARER"]],"AUTH":["535 5.7.8 bad token"]}})");
    auto smtp = TokenClient(server.Port(), atOAuth2);
    TIdMessage m(nullptr);
    FillMessage(m);
    smtp->Connect(-1);
    try {
      smtp->Send(&m);
      FAIL();
    } catch (const EIdSASLTokenRefused& e) {
      // Without a 334 there is no JSON, so the status is empty and the message consists of the
      // server's own line.
      EXPECT_EQ(e.Status(), "");
      EXPECT_STREQ(e.what(), "The mail server refused the sign-in token (535 5.7.8 bad token)");
    }
  }
  // An empty token, a blank, a line break and a control character. The last one is built from two
  // literals because "\x01c" would be read as the single character \x1c.
  for (const std::string& token :
       {std::string(""), std::string("abc def"), std::string("abc\r\nRCPT TO:<x@y>"), std::string("ab\x01") + "c"}) {
    SCOPED_TRACE(token);
    Scripted server(Ehlo("OAUTHBEARER"));
    auto smtp = TokenClient(server.Port(), atOAuth2);
    // Replaces the valid token that TokenClient has set; all else stays as in the logins that
    // succeed.
    smtp->SetAccessToken(token);
    TIdMessage m(nullptr);
    FillMessage(m);
    smtp->Connect(-1);
    EXPECT_THROW(smtp->Send(&m), EIdException);
    smtp->Disconnect();
    server.WaitFor("CLOSED 1");
    EXPECT_EQ(server.Lines("C: "), (std::vector<std::string>{"EHLO client.test", "QUIT"}));
  }
}

// UseEhlo is turned off on b beforehand, so finding it on afterwards shows that CopyFrom changed
// it.
TEST(SmtpOAuth, AccessTokenIsCopiedWithTheSettings) {
  TIdSMTP a(nullptr), b(nullptr);
  a.SetAuthenticationType(atOAuth2);
  a.SetAccessToken("tok");
  b.SetUseEhlo(false);
  b.CopyFrom(&a);
  EXPECT_EQ(b.AuthenticationType(), atOAuth2);
  EXPECT_TRUE(b.UseEhlo());
  EXPECT_EQ(b.AccessToken(), "tok");
}
