// The TLS policy both clients must keep, as cases against openssl s_server
// (tests/support/s_server.h): the HTTP client's and the SMTP client's tests
// each run these tables through their own client.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tls.h"
#include "tests/support/tls_system.h"

namespace testsupport {

struct TlsPolicyCase {
  const char* what;
  const char* certificate;
  std::vector<std::string> options;  // s_server's
  const char* host;
  platform::TlsFailure failure;
  const char* text;        // in the failure's message
  const char* serverName;  // what the handshake carried as SNI ("-": none)
};

// A certificate that names its host only in the common name was taken;
// TLS 1.2 with RSA key exchange (no forward secrecy) was taken.
inline std::vector<TlsPolicyCase> TlsPolicyCases() {
  using platform::TlsFailure;
  return {
      {"common name only",
       "cn_only",
       {},
       "localhost",
       TlsFailure::WrongHostName,
       "TLS: the certificate is not valid for the host name localhost (the certificate names its host only in its "
       "common name, without a subjectAltName).",
       "localhost"},
      {"TLS 1.2, RSA key exchange only",
       "rsa",
       {"-tls1_2", "-cipher", "AES128-SHA256"},
       "localhost",
       TlsFailure::Refused,
       "TLS: localhost refused the handshake",
       "localhost"},
      {"TLS 1.2, ECDHE",
       "rsa",
       {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"},
       "localhost",
       TlsFailure::None,
       "",
       "localhost"},
      // Wine's SChannel offers no TLS 1.3 (see tests/support/tls_system.h): there
      // the server refuses the client's hello before it reads its name.
      UnderWine() ? TlsPolicyCase{"TLS 1.3 only, under Wine",
                                  "good",
                                  {"-tls1_3"},
                                  "localhost",
                                  TlsFailure::Refused,
                                  "TLS: localhost refused the handshake",
                                  "-"}
                  : TlsPolicyCase{"TLS 1.3 only", "good", {"-tls1_3"}, "localhost", TlsFailure::None, "", "localhost"},
  };
}

// A host written with its trailing dot failed the name check and went out
// with the dot in SNI; a name in another script went out as raw UTF-8 SNI
// and failed against its certificate's A-label. Both are looked up, checked
// and sent as DNS and certificates write them. The names are looked up
// through a name server of the test's own (OwnResolverTest).
inline std::vector<TlsPolicyCase> TlsNameCases() {
  using platform::TlsFailure;
  return {
      {"trailing dot", "good", {}, "localhost.", TlsFailure::None, "", "localhost"},
      {"a name in another script",
       "idn",
       {},
       "\xC5\xBC\xC3\xB3\xC5\x82w.tervolin.test",
       TlsFailure::None,
       "",
       "xn--w-uga1v8h.tervolin.test"},
      {"the same in capitals",
       "idn",
       {},
       "\xC5\xBB\xC3\x93\xC5\x81W.tervolin.test",
       TlsFailure::None,
       "",
       "xn--w-uga1v8h.tervolin.test"},
  };
}

// Tests that need the name server of tests/support/in-own-resolver.sh.
class OwnResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("TERVOLIN_OWN_RESOLVER") == nullptr)
      GTEST_SKIP() << "needs a resolver of its own (ctest runs this under in-own-resolver.sh)";
  }
};

}  // namespace testsupport
