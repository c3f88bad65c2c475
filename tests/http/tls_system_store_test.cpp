// The test CA in the system's store (OpenSSL's SSL_CERT_FILE) is trusted
// without CAFile. Linux only: the Windows build trusts the system's root
// store, which a test cannot fill.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "http/nm_http.h"
#include "tests/http/tls_peers.h"

TEST(Https, TestCaInTheSystemStoreIsTrustedWithoutCAFile) {
  httptest::HttpsNginx nginx;
  setenv("SSL_CERT_FILE", httptest::TestCA().c_str(), 1);
  TNMHTTP http(nullptr);
  http.SetAllowSecure(true);
  http.Get(nginx.Url("/notowania/ind_warset.shtml"));
  unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(http.Body(), httptest::SamplePage());
}
