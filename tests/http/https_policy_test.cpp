// The HTTP client's TLS policy against openssl s_server: which
// certificates, versions and suites are taken, and what the handshake
// carried as SNI. The names (a trailing dot, a name in another script) are
// looked up through a name server of the test's own: ctest runs
// HttpsNames.* under tests/support/in-own-resolver.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "http/nm_http.h"
#include "tests/http/tls_peers.h"
#include "tests/support/s_server.h"
#include "tests/support/tls_policy_cases.h"
#include "tests/support/tls_system.h"

using platform::TlsFailure;
using testsupport::PeerProcess;
using testsupport::SServer;

namespace {

const char kPage[] = "HTTP/1.0 200 OK\\r\\nContent-Length: 5\\r\\n\\r\\nquote";

using Case = testsupport::TlsPolicyCase;

void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SServer server(c.certificate, c.options, kPage, true);
    TNMHTTP http(nullptr);
    http.SetAllowSecure(true);
    http.SetCAFile(httptest::TestCA());
    http.SetTimeOut(10000);
    TlsFailure failure = TlsFailure::None;
    std::string message;
    try {
      http.Get("https://" + std::string(c.host) + ":" + std::to_string(server.Port()) + "/quote");
    } catch (const ESockTLSError& e) {
      failure = e.Reason();
      message = e.Message();
    } catch (const std::exception& e) {
      failure = TlsFailure::Protocol;
      message = std::string("not a TLS failure: ") + e.what();
    }
    EXPECT_EQ(failure, c.failure) << message;
    EXPECT_NE(message.find(c.text), std::string::npos) << message;
    EXPECT_EQ(http.Body(), c.failure == TlsFailure::None ? "quote" : "Default.htm");
    EXPECT_EQ(server.First("SNI"), c.serverName);
  }
}

}  // namespace

// A certificate that names its host only in the common name was taken;
// TLS 1.2 with RSA key exchange (no forward secrecy) was taken.
TEST(HttpsPolicy, CertificatesVersionsAndSuites) { RunTable(testsupport::TlsPolicyCases()); }

// Two clients in one process, each with its own CA file: a private
// authority one trusts is not trusted by the other, whichever comes first
// and while the first one's session is still open.
TEST(HttpsPolicy, ChannelsWithDifferentCAFilesDoNotShareTrust) {
  httptest::HttpsNginx nginx;  // signed by the test CA
  const std::string url = nginx.Url("/notowania/ind_warset.shtml");
  auto fetch = [&](const std::string& caFile) {
    TNMHTTP http(nullptr);
    http.SetAllowSecure(true);
    http.SetCAFile(caFile);
    try {
      http.Get(url);
    } catch (const ESockTLSError& e) {
      return e.Reason();
    }
    return TlsFailure::None;
  };
  const std::string testCa = httptest::TestCA();
  const std::string otherCa = httptest::TestCertificates() + "/self.pem";  // another authority
  EXPECT_EQ(fetch(otherCa), TlsFailure::UnknownIssuer);
  EXPECT_EQ(fetch(testCa), TlsFailure::None);
  EXPECT_EQ(fetch(otherCa), TlsFailure::UnknownIssuer);
  EXPECT_EQ(fetch(""), TlsFailure::UnknownIssuer);
  // A session with the test CA still open while another client checks.
  TPowersock open(nullptr);
  open.SetHost("127.0.0.1");
  open.SetPort(nginx.Port());
  open.SetCAFile(testCa);
  open.Connect();
  open.StartTLS("127.0.0.1");
  EXPECT_EQ(fetch(otherCa), TlsFailure::UnknownIssuer);
  EXPECT_EQ(fetch(""), TlsFailure::UnknownIssuer);
  open.Disconnect();
}

// Revocation, against certificates whose revocation list is served on
// loopback (tests/peers/crl_server.py): Windows refuses a certificate its
// list names, and takes one whose list names none or cannot be fetched (the
// server down); Linux checks no revocation and takes all three.
TEST(HttpsPolicy, RevocationFollowsTheSystemsPolicy) {
  struct Case {
    const char* what;
    const char* mode;  // crl_server.py's
    bool refused;      // where the system checks revocation
  } cases[] = {
      {"listed as revoked", "--revoked", true},
      {"a list that names none", "", false},
      {"the list's server down", "--offline", false},
  };
  const bool checks = testsupport::TlsChecksRevocation();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv{PeerProcess::Python(),
                                  PeerProcess::PeersDir() + "/crl_server.py",
                                  "--certs",
                                  httptest::TestCertificates(),
                                  "--name",
                                  "listed",
                                  "--lifetime",
                                  "40"};
    if (*c.mode != '\0') argv.push_back(c.mode);
    PeerProcess lists(argv);
    SServer server("listed", {}, kPage, true);
    TNMHTTP http(nullptr);
    http.SetAllowSecure(true);
    http.SetCAFile(httptest::TestCA());
    http.SetTimeOut(20000);
    std::string message;
    try {
      http.Get("https://localhost:" + std::to_string(server.Port()) + "/quote");
    } catch (const ESockTLSError& e) {
      message = e.Message();
    } catch (const std::exception& e) {
      message = std::string("not a TLS failure: ") + e.what();
    }
    if (checks && c.refused) {
      EXPECT_EQ(message, "TLS: the certificate of localhost is not acceptable (certificate has been revoked).");
      EXPECT_EQ(http.Body(), "Default.htm");
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(http.Body(), "quote");
    }
    std::string line;
    // Windows asked for the list wherever a server answers there.
    const bool offline = std::string(c.mode) == "--offline";
    EXPECT_EQ(lists.ReadLine(line, std::chrono::milliseconds(checks ? 2000 : 200)), checks && !offline) << line;
  }
}

class HttpsNames : public testsupport::OwnResolverTest {};

// A host written with its trailing dot failed the name check and went out
// with the dot in SNI; a name in another script went out as raw UTF-8 SNI.
TEST_F(HttpsNames, TrailingDotAndInternationalNames) {
  PeerProcess dns({PeerProcess::Python(), PeerProcess::PeersDir() + "/dns_server.py", "--answer-after", "0"});
  RunTable(testsupport::TlsNameCases());
  std::vector<std::string> queries;
  std::string line;
  while (dns.ReadLine(line, std::chrono::milliseconds(200))) queries.push_back(line);
  EXPECT_NE(std::find(queries.begin(), queries.end(), "QUERY xn--w-uga1v8h.tervolin.test"), queries.end())
      << ::testing::PrintToString(queries);
}
