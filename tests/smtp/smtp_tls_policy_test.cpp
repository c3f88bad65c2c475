// The SMTP client's TLS policy against openssl s_server (implicit TLS, a
// scripted dialogue inside it): which certificates, versions and suites are
// taken, and what the handshake carried as SNI. The names (a trailing dot,
// a name in another script) are looked up through a name server of the
// test's own: ctest runs TlsNames.* under tests/support/in-own-resolver.sh.
#include <gtest/gtest.h>

#include <cstdlib>

#include "message/message.h"
#include "net/exceptions.h"
#include "net/tls_io_handler.h"
#include "smtp/smtp.h"
#include "tests/support/peer_process.h"
#include "tests/support/s_server.h"
#include "tests/support/tls_policy_cases.h"
#include "tests/support/tls_system.h"
#include "tests/support/test_files.h"

using platform::TlsFailure;
using testsupport::PeerProcess;
using testsupport::SServer;

namespace {

// Every reply of one mailing without a login, sent at once: the client
// reads them in order.
const char kDialogue[] =
    "220 s_server ready\\r\\n250 peer\\r\\n250 reset\\r\\n250 sender\\r\\n250 recipient\\r\\n354 go\\r\\n"
    "250 queued\\r\\n221 bye\\r\\n";

struct Outcome {
  TlsFailure failure = TlsFailure::None;
  std::string message;  // the failure's text, empty when the mail went
};

// One mailing to `host` on the server's port over implicit TLS, the test CA
// trusted.
Outcome MailThrough(SServer& server, const std::string& host) {
  TIdSMTP smtp(nullptr);
  smtp.SetHost(host);
  smtp.SetPort(server.Port());
  smtp.SetUseTLS(tuImplicit);
  smtp.SetCAFile(testsupport::TestCertificates() + "/ca.pem");
  smtp.SetHeloName("client.test");
  smtp.SetReadTimeout(10000);
  TIdMessage message(nullptr);
  message.From()->SetAddress("sender@example.com");
  message.Recipients()->Add()->SetAddress("phone@sms.example.com");
  message.SetSubject("ZOZ20ID");
  message.Body()->SetText("quote inside TLS");
  Outcome outcome;
  try {
    smtp.Connect(10000);
    smtp.Send(&message);
    smtp.Disconnect();
  } catch (const EIdTLSError& e) {
    outcome = {e.Reason(), e.Message()};
  } catch (const std::exception& e) {
    outcome = {TlsFailure::Protocol, std::string("not a TLS failure: ") + e.what()};
  }
  return outcome;
}

bool Received(SServer& server, const std::string& line) {
  for (const std::string& seen : server.Seen())
    if (seen == "DATA " + line) return true;
  return false;
}

using Case = testsupport::TlsPolicyCase;

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SServer server(c.certificate, c.options, kDialogue);
    const Outcome outcome = MailThrough(server, c.host);
    EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
    EXPECT_NE(outcome.message.find(c.text), std::string::npos) << outcome.message;
    EXPECT_EQ(server.First("SNI"), c.serverName);
    EXPECT_EQ(Received(server, "quote inside TLS"), c.failure == TlsFailure::None)
        << ::testing::PrintToString(server.Seen());
  }
}

}  // namespace

// A certificate that names its host only in the common name was taken;
// TLS 1.2 with RSA key exchange (no forward secrecy) was taken. A server of
// TLS 1.3 alone is taken, and the session is TLS 1.3.
TEST(TlsPolicy, CertificatesVersionsAndSuites) { RunTable(testsupport::TlsPolicyCases()); }

TEST(TlsPolicy, TheSessionWithATls13ServerIsTls13) {
  if (testsupport::UnderWine()) GTEST_SKIP() << "Wine's SChannel offers no TLS 1.3";
  SServer server("good", {"-tls1_3"}, "220 s_server ready\\r\\n");
  TIdTCPClient client(nullptr);
  auto* tls = new TIdIOHandlerTLS(&client);
  tls->SetImplicitTLS(true);
  tls->SetCAFile(testsupport::TestCertificates() + "/ca.pem");
  client.SetIOHandler(tls);
  client.SetHost("127.0.0.1");
  client.SetPort(server.Port());
  client.Connect(10000);
  EXPECT_EQ(client.ReadLine(), "220 s_server ready");
  EXPECT_EQ(tls->TLSProtocol(), "TLSv1.3");
  client.Disconnect();
  EXPECT_EQ(server.First("CIPHER").rfind("TLS_", 0), 0u) << server.First("CIPHER");
}

class TlsNames : public testsupport::OwnResolverTest {};

// A host written with its trailing dot failed the name check and went out
// with the dot in SNI; a name in another script went out as raw UTF-8 SNI
// and failed against its certificate's A-label. Both are looked up, checked
// and sent as DNS and certificates write them.
TEST_F(TlsNames, TrailingDotAndInternationalNames) {
  PeerProcess dns({PeerProcess::Python(), PeerProcess::PeersDir() + "/dns_server.py", "--answer-after", "0"});
  RunTable(testsupport::TlsNameCases());
  std::vector<std::string> queries;
  std::string line;
  while (dns.ReadLine(line, std::chrono::milliseconds(200))) queries.push_back(line);
  EXPECT_NE(std::find(queries.begin(), queries.end(), "QUERY xn--w-uga1v8h.tervolin.test"), queries.end())
      << ::testing::PrintToString(queries);
}
