#!/usr/bin/env bash
# The soak: many quote cycles in one process (the window offscreen) against
# local nginx and aiosmtpd; prints the open descriptors and resident memory
# before and after, and fails when either grew.
# Usage: bench/soak.sh [cycles]   (default 10000; the test suite runs 200)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build build/default -j"$(nproc)" --target soak_tests >/dev/null
TERVOLIN_SOAK_CYCLES=${1:-10000} QT_QPA_PLATFORM=offscreen \
  build/default/tests/smtp/soak_tests --gtest_filter=Soak.* | grep -E "^soak:|OK|FAILED"
