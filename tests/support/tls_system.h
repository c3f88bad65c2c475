// What differs between the systems' TLS, for the tests that expect each
// system's own policy.
#pragma once

namespace testsupport {
// Whether the test program runs under Wine, whose stand-in for SChannel
// does less than Windows: it offers no TLS 1.3 (Wine 8 ignores
// SCH_CREDENTIALS' protocols).
bool UnderWine();
// Whether the system's TLS checks revocation (SChannel does; OpenSSL, as
// the program uses it, does not).
bool TlsChecksRevocation();
}  // namespace testsupport
