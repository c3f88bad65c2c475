#!/usr/bin/env bash
# Every comparison of Tervolin with its peers, one table (bench/run_all.py
# says how it measures). Builds the drivers and peers in build/bench first.
# Usage: bench/run_all.sh [--rounds N] [--mib N] [--attach-mib N] [--only TEXT]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/build.sh"
bench_build "$ROOT/build/bench" http_get line_read smtp_client_bench smtp_sink smtp_fast_sink
# The libcurl peers exist only where libcurl's headers are installed.
bench_build "$ROOT/build/bench" curl_get curl_send 2>/dev/null || true
exec /usr/bin/python3 "$ROOT/bench/run_all.py" "$ROOT/build/bench" "$@"
