/*
 * Wine runs Windows binaries, so the POSIX build answers with a constant false.
 */
#include "tests/support/wine.h"

namespace testsupport {
bool UnderWine() { return false; }
}  // namespace testsupport
