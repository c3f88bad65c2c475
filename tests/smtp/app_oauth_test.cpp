// The quote cycle with the logins people's accounts want today, against real
// peers: Postfix as the submission server with Dovecot's SASL (which checks
// tokens at the authorization server's introspection endpoint), the
// authorization server on python3-authlib, gnome-keyring as the secret store
// in the test's private D-Bus session, and chromium for the browser sign-in.
// What the mail server delivered is read back from its mailbox with
// Python's email package; what the authorization server received from its
// own record of events.
//
// Runs under dbus-run-session (see CMakeLists.txt); NoSecretStore.* runs
// without any session bus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/oauth_account.h"
#include "app/sign_in.h"
#include "framework/json.h"
#include "smtp/smtp.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

namespace {

std::string Tool(const std::vector<std::string>& args, const std::string& input = "") {
  std::string argv = "['oauth_peer_tool'";
  for (const auto& a : args) argv += ", " + JsonQuote(a);
  argv += "]";
  return PeerProcess::RunPython("import runpy, sys\nsys.argv = " + argv + "\nrunpy.run_path(" +
                                    JsonQuote(PeerProcess::PeersDir() + "/oauth_peer_tool.py") +
                                    ", run_name='__main__')\n",
                                input);
}

std::string Ca() { return TestCertificates() + "/ca.pem"; }

// The authorization server, started once for all the tests here.
struct Issuer {
  Issuer()
      : peer({PeerProcess::Python(), PeerProcess::PeersDir() + "/oauth_server.py", "--cert",
              TestCertificates() + "/good.pem", "--key", TestCertificates() + "/good.key", "--lifetime", "600",
              "--approve-device-after", "1.5"}) {}
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(peer.Port()); }
  TJsonValue Call(const std::string& what, const std::string& path = "") {
    std::vector<std::string> args = {what, Base(), Ca()};
    if (!path.empty()) args.push_back(path);
    return TJsonValue::Parse(Tool(args));
  }
  // The events of `kind` since the `from`-th.
  std::vector<TJsonValue> Events(const std::string& kind, std::size_t from = 0) {
    std::vector<TJsonValue> out;
    const TJsonValue all = Call("events");
    for (std::size_t i = from; i < all.Items().size(); ++i)
      if (all.Items()[i].Get("kind").AsString() == kind) out.push_back(all.Items()[i]);
    return out;
  }
  std::size_t EventCount() { return Call("events").Items().size(); }
  PeerProcess peer;
};

// Postfix with Dovecot, offering `mechanisms`.
struct Submission {
  Submission(const std::string& introspect, const std::string& mechanisms, const std::vector<std::string>& options = {})
      : peer(
            [&] {
              std::vector<std::string> args = {PeerProcess::Python(),
                                               PeerProcess::PeersDir() + "/mail_submission.py",
                                               "--cert",
                                               TestCertificates() + "/good.pem",
                                               "--key",
                                               TestCertificates() + "/good.key",
                                               "--ca",
                                               Ca(),
                                               "--introspect",
                                               introspect,
                                               "--mechanisms",
                                               mechanisms,
                                               "--lifetime",
                                               "120"};
              args.insert(args.end(), options.begin(), options.end());
              return args;
            }(),
            true, std::chrono::seconds(40)) {
    std::string line;
    while (peer.ReadLine(line, std::chrono::seconds(10))) {
      if (line.rfind("MAILBOX ", 0) == 0) mailbox = line.substr(8);
      if (line.rfind("LOG ", 0) == 0) {
        postfixLog = line.substr(4, line.find(' ', 4) - 4);
        break;
      }
    }
  }
  TJsonValue Messages(size_t count) {
    TJsonValue got;
    RunUiUntil(
        [&] {
          got = TJsonValue::Parse(Tool({"mailbox", mailbox}));
          return got.Items().size() >= count;
        },
        count == 0 ? 0 : 15000);
    return got;
  }
  std::string Log() const { return ReadFile(postfixLog); }
  PeerProcess peer;
  std::string mailbox, postfixLog;
};

void StoreSecret(const std::string& kind, const std::string& user, const std::string& secret) {
  Tool({"store", kind, "127.0.0.1", user}, secret);
}

std::string LookUpSecret(const std::string& kind, const std::string& user) {
  return TJsonValue::Parse(Tool({"lookup", kind, "127.0.0.1", user})).Get("secret").AsString();
}

std::string SettingsWithLogin(int smtpPort, const std::string& line19) {
  return std::string("Tervolin\r\n\r\nRecipient:\r\nphone@sms.example.test\r\n\r\nInterval:\r\n600000\r\n\r\n") +
         "Sender:\r\ntester@example.test\r\n\r\nSMTP server:\r\n127.0.0.1:" + std::to_string(smtpPort) +
         "\r\n\r\nUser:\r\ntester\r\n\r\nLogin:\r\n" + line19 + "\r\n";
}

}  // namespace

class OAuthCycle : public MailingTest {
 protected:
  static void SetUpTestSuite() {
    setenv("SSL_CERT_FILE", Ca().c_str(), 1);  // OpenSSL's default trust, as a user's system store
    issuer_ = new Issuer();
    store_ =
        new PeerProcess({PeerProcess::Python(), PeerProcess::PeersDir() + "/secret_store.py", "--lifetime", "600"});
  }
  static void TearDownTestSuite() {
    delete store_;
    delete issuer_;
  }
  std::string Introspect() const {
    return "https://dovecot:dovecot-secret@127.0.0.1:" + std::to_string(issuer_->peer.Port()) + "/introspect";
  }
  std::string OAuthLine() const {
    return "oauth2:" + issuer_->Base() + " tervolin-test scope=mail.send,offline_access";
  }
  // data.dat for the submission server and line 19, and the window on it.
  void Prepare(int smtpPort, const std::string& line19) {
    WriteSettingsFile(SettingsWithLogin(smtpPort, line19));
    MakeForm(smtpPort);
  }
  // A sign-in as the test user, written into the store as the program keeps it.
  TokenRecord SignedIn(long long expiresIn = 3600) {
    const TJsonValue tokens = issuer_->Call("issue");
    TokenRecord record;
    record.accessToken = tokens.Get("access_token").AsString();
    record.refreshToken = tokens.Get("refresh_token").AsString();
    record.expiresAt = UnixNow() + expiresIn;
    record.tokenEndpoint = issuer_->Base() + "/token";
    StoreSecret("oauth2", "tester", record.ToJson());
    return record;
  }
  TokenRecord Stored() { return TokenRecord::FromJson(LookUpSecret("oauth2", "tester")); }

  static Issuer* issuer_;
  static PeerProcess* store_;
};
Issuer* OAuthCycle::issuer_ = nullptr;
PeerProcess* OAuthCycle::store_ = nullptr;

// A whole cycle with each token mechanism through Postfix: the mail is in
// the mailbox, Dovecot asked the introspection endpoint about our token,
// and Postfix logged the mechanism.
TEST_F(OAuthCycle, WholeCycleWithEachMechanism) {
  for (const std::string mechanism : {"oauthbearer", "xoauth2"}) {
    SCOPED_TRACE(mechanism);
    Submission mail(Introspect(), mechanism + " plain login");
    const TokenRecord record = SignedIn();
    const std::size_t before = issuer_->EventCount();
    Prepare(mail.peer.Port(), OAuthLine());
    CapturedErrors errors;
    ClickStart();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(form->Caption(), CaptionAfterMailing());
    const TJsonValue messages = mail.Messages(1);
    ASSERT_EQ(messages.Items().size(), 1u);
    EXPECT_EQ(messages.Items()[0].Get("subject").AsString(), "ZOZ20ID");
    EXPECT_EQ(messages.Items()[0].Get("body").AsString(), kQuote);
    const auto introspected = issuer_->Events("introspect", before);
    ASSERT_EQ(introspected.size(), 1u);
    EXPECT_EQ(introspected[0].Get("token").AsString(), record.accessToken);
    EXPECT_TRUE(introspected[0].Get("active").AsBoolean());
    EXPECT_TRUE(issuer_->Events("token", before).empty());  // a valid token is not renewed
    EXPECT_NE(mail.Log().find("sasl_method=" + UpperCase(mechanism) + ", sasl_username=tester"), std::string::npos);
  }
}

// The SMTP client alone against Postfix and Dovecot: a token the issuer
// does not know is refused with each mechanism (the 334 with Dovecot's JSON
// error, our end of the exchange, the 535), and the same connection then
// logs in with a valid one and delivers.
TEST_F(OAuthCycle, RealServerRefusesAnUnknownTokenWithEachMechanism) {
  Submission mail(Introspect(), "oauthbearer xoauth2");
  struct Case {
    TAuthenticationType type;
    const char* status;
  };
  int delivered = 0;
  for (const Case& c : {Case{atXOAuth2, "401"}, Case{atOAuthBearer, "invalid_token"}}) {
    SCOPED_TRACE(c.status);
    TIdSMTP smtp(nullptr);
    smtp.SetHost("127.0.0.1");
    smtp.SetPort(mail.peer.Port());
    smtp.SetUseTLS(tuRequired);
    smtp.SetAuthenticationType(c.type);
    smtp.SetUsername("tester");
    smtp.SetAccessToken("at.unknown-to-the-issuer");
    smtp.SetSilentPeerTimeout(20000);
    TIdMessage m(nullptr);
    m.From()->SetAddress("tester@example.test");
    m.Recipients()->Add()->SetAddress("phone@sms.example.test");
    m.Body()->SetText("_2345,67_");
    m.SetSubject("ZOZ20ID");
    smtp.Connect(20000);
    EXPECT_TRUE(smtp.TLSActive());
    try {
      smtp.Send(&m);
      FAIL() << "an unknown token must be refused";
    } catch (const EIdSASLTokenRefused& e) {
      EXPECT_EQ(e.ReplyCode(), 535);
      EXPECT_EQ(e.Status(), c.status) << e.what();
    }
    smtp.SetAccessToken(SignedIn().accessToken);
    smtp.Send(&m);
    smtp.Disconnect();
    ++delivered;
    EXPECT_EQ(mail.Messages(delivered).Items().size(), static_cast<size_t>(delivered));
  }
}

// An access token that expires within the minute is renewed before the
// mailing; the server rotates the refresh token and the new one is kept.
// One the mail server refuses (expired at the issuer meanwhile) ends the
// cycle with one error, and the next cycle renews it.
TEST_F(OAuthCycle, ExpiringAndRefusedAccessTokensAreRenewed) {
  Submission mail(Introspect(), "oauthbearer xoauth2");
  const TokenRecord old = SignedIn(30);
  std::size_t before = issuer_->EventCount();
  Prepare(mail.peer.Port(), OAuthLine());
  {
    CapturedErrors errors;
    ClickStart();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  }
  auto renewals = issuer_->Events("token", before);
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(renewals[0].Get("grant_type").AsString(), "refresh_token");
  EXPECT_EQ(renewals[0].Get("refresh_token").AsString(), old.refreshToken);
  EXPECT_EQ(renewals[0].Get("content_type").AsString(), "application/x-www-form-urlencoded");
  TokenRecord now = Stored();
  EXPECT_EQ(now.refreshToken, renewals[0].Get("issued_refresh").AsString());
  EXPECT_NE(now.refreshToken, old.refreshToken);
  EXPECT_EQ(now.accessToken, renewals[0].Get("issued_access").AsString());
  EXPECT_GT(now.expiresAt, UnixNow() + 3000);
  EXPECT_EQ(issuer_->Events("introspect", before).back().Get("token").AsString(), now.accessToken);
  EXPECT_EQ(mail.Messages(1).Items().size(), 1u);

  // The issuer ends the access token early: the mail server refuses it.
  issuer_->Call("control", "expire-access");
  before = issuer_->EventCount();
  {
    CapturedErrors errors;
    ClickStart();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("The mail server refused the sign-in token ("), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("it will be renewed on the next cycle"), std::string::npos) << errors[0];
  }
  EXPECT_TRUE(issuer_->Events("token", before).empty());
  {
    CapturedErrors errors;
    ClickStart();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  }
  renewals = issuer_->Events("token", before);
  ASSERT_EQ(renewals.size(), 1u);
  EXPECT_EQ(renewals[0].Get("refresh_token").AsString(), now.refreshToken);
  EXPECT_EQ(Stored().refreshToken, renewals[0].Get("issued_refresh").AsString());
  EXPECT_EQ(mail.Messages(2).Items().size(), 2u);
}

// A refresh token the issuer has revoked: one error saying how to sign in
// again, nothing mailed (the mail server is not even asked), and the next
// cycle the same. An issuer that is down: its own error, nothing mailed.
TEST_F(OAuthCycle, RevokedSignInAndIssuerDownMailNothing) {
  Submission mail(Introspect(), "oauthbearer xoauth2");
  SignedIn(0);
  issuer_->Call("control", "revoke-refresh");
  Prepare(mail.peer.Port(), OAuthLine());
  for (int cycle = 0; cycle < 2; ++cycle) {
    CapturedErrors errors;
    ClickStart();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("refused to renew the sign-in (invalid_grant"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("run tervolin --sign-in"), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("Nothing was mailed"), std::string::npos) << errors[0];
  }
  EXPECT_EQ(mail.Log().find("sasl_method="), std::string::npos);

  TokenRecord record = SignedIn(0);
  {
    PeerProcess closed({PeerProcess::Python(), PeerProcess::PeersDir() + "/silent_listener.py", "--bind", "127.0.0.1"});
    record.tokenEndpoint = "https://127.0.0.1:" + std::to_string(closed.Port()) + "/token";
  }  // its port is closed now
  StoreSecret("oauth2", "tester", record.ToJson());
  {
    CapturedErrors errors;
    ClickStart();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("could not be reached"), std::string::npos) << errors[0];
  }
  // A token endpoint that redirects: the refresh token is not sent on.
  record.tokenEndpoint = issuer_->Base() + "/moved-token";
  StoreSecret("oauth2", "tester", record.ToJson());
  const std::size_t before = issuer_->EventCount();
  {
    CapturedErrors errors;
    ClickStart();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("did not renew the access token (moved)"), std::string::npos) << errors[0];
  }
  EXPECT_EQ(issuer_->Events("moved-token", before).size(), 1u);
  EXPECT_TRUE(issuer_->Events("token", before).empty());
  EXPECT_EQ(mail.Messages(0).Items().size(), 0u);
  EXPECT_EQ(mail.Log().find("sasl_method="), std::string::npos);
}

// An empty line 19: the password comes from the secret store, with PLAIN
// and with LOGIN; none stored: a clear error and nothing mailed.
TEST_F(OAuthCycle, PasswordFromTheSecretStore) {
  for (const std::string mechanism : {"plain", "login"}) {
    SCOPED_TRACE(mechanism);
    Submission mail(Introspect(), mechanism);
    StoreSecret("password", "tester", "tester-password");
    Prepare(mail.peer.Port(), "");
    CapturedErrors errors;
    ClickStart();
    EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(mail.Messages(1).Items().size(), 1u);
    EXPECT_NE(mail.Log().find("sasl_method=" + UpperCase(mechanism) + ", sasl_username=tester"), std::string::npos);
  }
  Submission mail(Introspect(), "plain login");
  WriteSettingsFile(SettingsWithLogin(mail.peer.Port(), ""));
  std::string text = ReadFile("data.dat");
  text.replace(text.find("tester\r\n\r\nLogin"), 6, "nobody");
  WriteSettingsFile(text);
  MakeForm(mail.peer.Port());
  CapturedErrors errors;
  ClickStart();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("holds none for nobody at 127.0.0.1: run tervolin --store-password"), std::string::npos)
      << errors[0];
  EXPECT_EQ(mail.Log().find("sasl_method="), std::string::npos);
}

// Against Postfix with Dovecot's SASL treating the client as remote, so that
// it completes no header: the mail arrives with the program's own
// Message-ID, read back with the email package (before: none at all, which
// receivers such as Gmail refuse after the server's 250); a wrong password
// gets the box's words with the server's reply and its code (before: the
// reply without its code).
TEST_F(OAuthCycle, SubmissionServerKeepsTheMessageIdAndALoginRefusalIsInWords) {
  Submission mail(Introspect(), "plain login", {"--remote-clients"});
  Prepare(mail.peer.Port(), "tester-password");
  CapturedErrors errors;
  ClickStart();
  ASSERT_TRUE(errors.empty()) << errors[0];
  const TJsonValue got = mail.Messages(1);
  ASSERT_EQ(got.Items().size(), 1u);
  const TJsonValue& ids = got.Items()[0].Get("message_ids");
  ASSERT_EQ(ids.Items().size(), 1u);
  const std::string id = ids.Items()[0].AsString();
  EXPECT_EQ(id.front(), '<');
  EXPECT_EQ(id.substr(id.find('@')), "@example.test>") << id;
  EXPECT_EQ(got.Items()[0].Get("defects").AsInteger(-1), 0);

  form->SmtpPassword = "not-the-password";
  ClickStart();
  ASSERT_EQ(errors.size(), 1u);
  const std::string said = MailFailureBox("the SMTP server 127.0.0.1:" + std::to_string(mail.peer.Port()) +
                                          " refused the login: check the user name in line 16 and the password in "
                                          "line 19 of data.dat (a trailing blank counts). The server said: 535 5.7.8 ");
  EXPECT_EQ(errors[0].rfind(said, 0), 0u) << errors[0];
  EXPECT_EQ(form->StatusText().find("not mailed: the SMTP server"), TimeToStr(EncodeTime(14, 5, 9, 0)).size() + 1)
      << form->StatusText();
  EXPECT_EQ(mail.Messages(1).Items().size(), 1u);
}

// tervolin --sign-in with --device: the program shows the code, polls while
// the issuer says to wait (the test user approves after 1.5 s), and keeps
// the tokens in the store; the next cycle mails with them.
TEST_F(OAuthCycle, DeviceSignInThenACycle) {
  Submission mail(Introspect(), "oauthbearer");
  Prepare(mail.peer.Port(), OAuthLine());
  const std::size_t before = issuer_->EventCount();
  std::ostringstream out, err;
  SignInOptions options;
  options.device = true;
  options.timeoutSeconds = 30;
  ASSERT_EQ(RunSignIn(options, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("To sign in, open " + issuer_->Base() + "/device in a browser and enter the code "),
            std::string::npos)
      << out.str();
  const auto polls = issuer_->Events("token", before);
  ASSERT_GE(polls.size(), 2u);
  EXPECT_EQ(polls.front().Get("error").AsString(), "authorization_pending");
  EXPECT_EQ(polls.back().Get("status").AsInteger(), 200);
  for (const auto& poll : polls) EXPECT_EQ(poll.Get("error").AsString() == "slow_down", false);
  EXPECT_EQ(Stored().refreshToken, polls.back().Get("issued_refresh").AsString());
  EXPECT_EQ(issuer_->Events("metadata", before).size(), 1u);  // the issuer's endpoints from RFC 8414 metadata
  CapturedErrors errors;
  ClickStart();
  EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors[0]);
  EXPECT_EQ(mail.Messages(1).Items().size(), 1u);
}

// tervolin --sign-in in the browser: chromium signs in as the test user and
// consents; the listener takes the code, PKCE S256 is checked by the issuer.
// Refused consent, a browser closed without an answer (the bound ends the
// sign-in) and an answer with a wrong state (refused by the listener).
TEST_F(OAuthCycle, BrowserSignIn) {
  WriteSettingsFile(SettingsWithLogin(25, OAuthLine()));
  const std::string log = fs::absolute("browser.log").string();
  setenv("BROWSER", (PeerProcess::PeersDir() + "/browser_sign_in.py").c_str(), 1);
  setenv("TERVOLIN_TEST_BROWSER_LOG", log.c_str(), 1);
  setenv("TERVOLIN_TEST_SERVER_CERT", (TestCertificates() + "/good.pem").c_str(), 1);
  struct Case {
    const char* mode;
    int timeout;
    int status;
    const char* error;
    const char* browser;  // a line of the browser's log
  };
  const Case cases[] = {
      {"allow", 60, 0, "", "BACK Tervolin has the answer of the sign-in."},
      {"deny", 60, 1, "The sign-in was refused at https://127.0.0.1:", "BACK Tervolin has the answer"},
      {"close", 8, 1, "The sign-in was not completed in time", "CLOSED"},
      {"wrong-state", 8, 1, "The sign-in was not completed in time", "WRONG-STATE REFUSED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    setenv("TERVOLIN_TEST_BROWSER_MODE", c.mode, 1);
    std::remove(log.c_str());
    StoreSecret("oauth2", "tester", "{}");
    const std::size_t before = issuer_->EventCount();
    std::ostringstream out, err;
    SignInOptions options;
    options.timeoutSeconds = c.timeout;
    EXPECT_EQ(RunSignIn(options, out, err), c.status) << err.str();
    EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    // The browser ends by itself; its log is complete once it has closed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(log).find(c.browser) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_NE(ReadFile(log).find(c.browser), std::string::npos) << ReadFile(log);
    const auto pages = issuer_->Events("authorize", before);
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages[0].Get("code_challenge_method").AsString(), "S256");
    EXPECT_EQ(pages[0].Get("redirect_uri").AsString().rfind("http://127.0.0.1:", 0), 0u);
    const auto exchanges = issuer_->Events("token", before);
    if (c.status == 0) {
      ASSERT_EQ(exchanges.size(), 1u);
      EXPECT_EQ(exchanges[0].Get("grant_type").AsString(), "authorization_code");
      EXPECT_TRUE(exchanges[0].Get("code_verifier").AsBoolean());
      EXPECT_EQ(Stored().refreshToken, exchanges[0].Get("issued_refresh").AsString());
    } else {
      EXPECT_TRUE(exchanges.empty());
      EXPECT_EQ(Stored().refreshToken, "");
    }
  }
}

// No session bus, so no secret store: the cycle says so and how to get one,
// before any request goes out; storing a password the same.
TEST(NoSecretStore, TheErrorSaysHowToGetOne) {
  ASSERT_EQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run without a session bus";
  TempDir dir;
  const fs::path old = fs::current_path();
  fs::current_path(dir.Path());
  TokenRecord record;
  try {
    LoadTokenRecord("127.0.0.1", "tester", &record);
    FAIL() << "no store runs";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("No secret store answered ("), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("dbus-run-session -- sh -c 'gnome-keyring-daemon --unlock; tervolin --once'"),
              std::string::npos)
        << e.Message();
  }
  // An OAuth cycle stops there, before any request goes out.
  TIdSMTP smtp(nullptr);
  EXPECT_THROW(PrepareLogin(&smtp, "127.0.0.1", "tester", "oauth2:google an-id"), Exception);
  try {
    SavePassword("127.0.0.1", "tester", "x");
    FAIL() << "no store runs";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("No secret store answered ("), std::string::npos) << e.Message();
  }
  fs::current_path(old);
}
