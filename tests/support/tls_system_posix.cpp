/*
 * Fixed answers for the POSIX build: no Wine, no revocation check.
 */
#include "tests/support/tls_system.h"

namespace testsupport {
bool UnderWine() { return false; }
bool TlsChecksRevocation() { return false; }
}  // namespace testsupport
