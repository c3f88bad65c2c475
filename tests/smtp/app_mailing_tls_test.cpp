// The quote cycle mailing over TLS, with the trust store OpenSSL reads
// (SSL_CERT_FILE); Windows trusts its own certificate store instead.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/unit1.h"
#include "tests/smtp/app_mailing_fixture.h"

using namespace apptest;

// Line 13 as "host:port": the port chosen there, TLS by STARTTLS when the
// server offers it, and the certificate checked against the system's trust
// store (here the test CA, through SSL_CERT_FILE). A bad certificate is one
// error box with its reason, and no login is sent.
TEST_F(MailingTest, HostAndPortMailOverStartTlsAndABadCertificateIsOneErrorBox) {
  const std::string certs = TestCertificates();
  setenv("SSL_CERT_FILE", (certs + "/ca.pem").c_str(), 1);
  struct Case {
    const char* name;
    const char* cert;
    const char* box;  // empty: mailed
  };
  const Case cases[] = {
      {"good certificate", "good", ""},
      {"expired certificate", "expired", "TLS: the certificate of localhost has expired (certificate has expired)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sink sink("user", "secret",
              {"--tls-cert", certs + "/" + c.cert + ".pem", "--tls-key", certs + "/" + c.cert + ".key", "--starttls",
               "--require-tls"});
    WriteSettings("localhost:" + std::to_string(sink.Port()));
    ErrorBoxCatcher boxes;
    MakeForm(25);  // the build's port, which line 13 overrides
    ClickStart();
    auto session = sink.Session(1);
    auto lines = ClientLines(session);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "STARTTLS");
    if (std::string(c.box).empty()) {
      EXPECT_TRUE(boxes.boxes.empty());
      EXPECT_EQ(form->Caption(), CaptionAfterMailing());
      EXPECT_NE(std::find(session.begin(), session.end(), "-- tls"), session.end());
      EXPECT_EQ(ParseWithPython(sink.Message(1)).parts.at(0).payload, std::string(kQuote) + "\r\n");
    } else {
      ASSERT_EQ(boxes.boxes.size(), 1u);
      EXPECT_EQ(boxes.boxes[0].second, MailFailureBox("the secure connection (TLS) to the SMTP server localhost:" +
                                                      std::to_string(sink.Port()) + " failed (" + c.box + ")"));
      EXPECT_EQ(form->Caption(), "Tervolin by Oskwel");
      EXPECT_EQ(lines, (std::vector<std::string>{lines[0], "STARTTLS"}));  // no login, nothing after
      EXPECT_EQ(sink.MessageCount(), 0);
    }
    EXPECT_EQ(form->IdSMTP1->Port(), sink.Port());
    EXPECT_EQ(form->IdSMTP1->UseTLS(), tuWhenOffered);
  }
  unsetenv("SSL_CERT_FILE");
}
