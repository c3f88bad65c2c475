# Shared by the bench/smtp_*.sh scripts: builds the SMTP client driver in its
# own build directory and starts the lean sink on a port the OS chooses.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD="$ROOT/build/bench"
PY=/usr/bin/python3
CLIENT="$BUILD/bench/smtp/smtp_client_bench"
SMTPLIB="$ROOT/bench/smtp/smtplib_client.py"

source "$ROOT/bench/build.sh"
build_client() { bench_build "$BUILD" smtp_client_bench; }

# start_sink [options]: sets SINK_PID, SINK_PORT, SINK_OUT.
start_sink() {
  SINK_OUT=$(mktemp /tmp/tervolin_sink_XXXXXX)
  "$PY" "$ROOT/bench/smtp/fast_sink.py" "$@" >"$SINK_OUT" 2>&1 &
  SINK_PID=$!
  for _ in $(seq 100); do
    SINK_PORT=$(sed -n 's/^PORT //p' "$SINK_OUT")
    [[ -n "$SINK_PORT" ]] && return 0
    sleep 0.05
  done
  echo "the sink did not start" >&2
  cat "$SINK_OUT" >&2
  return 1
}

stop_sink() {
  [[ -n "${SINK_PID:-}" ]] && kill "$SINK_PID" 2>/dev/null && wait "$SINK_PID" 2>/dev/null || true
  SINK_PID=
}

# seconds <command...>: runs it, prints the seconds it reports ("<mode> <n> <s> s").
seconds() { "$@" | awk '{print $3}'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
