// Whether the test program runs under Wine, for the few expectations where
// Wine's stand-in for a Windows library does less than Windows (its
// SChannel offers no TLS 1.3: Wine 8 ignores SCH_CREDENTIALS' protocols).
#pragma once

namespace testsupport {
bool UnderWine();
}  // namespace testsupport
