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

# port_of FILE [TRIES]: the port of the "PORT <n>" line a sink writes there
# once it listens (waits TRIES x 0.05 s, by default 5 s, at most).
port_of() {
  local port
  for _ in $(seq "${2:-100}"); do
    port=$(sed -n 's/^PORT //p' "$1")
    [[ -n "$port" ]] && { echo "$port"; return 0; }
    sleep 0.05
  done
  return 1
}

# start_sink [options]: sets SINK_PID, SINK_PORT, SINK_OUT.
start_sink() {
  SINK_OUT=$(mktemp /tmp/tervolin_sink_XXXXXX)
  "$PY" "$ROOT/bench/smtp/fast_sink.py" "$@" >"$SINK_OUT" 2>&1 &
  SINK_PID=$!
  SINK_PORT=$(port_of "$SINK_OUT") && return 0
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

# For the TLS scripts, which set WORK (a scratch directory) and make the
# test certificates in $WORK/certs (tests/peers/tls_certs.py).
# start_tls_sink --implicit|--starttls: the lean TLS sink; sets TLS_PID,
# TLS_PORT, TLS_OUT. stop_tls_sink stops it.
TLS_PID=
start_tls_sink() {
  TLS_OUT="$WORK/tls_sink_$1.out"
  "$PY" "$ROOT/bench/smtp/tls_sink.py" --cert "$WORK/certs/good.pem" --key "$WORK/certs/good.key" "$1" \
    >"$TLS_OUT" 2>&1 &
  TLS_PID=$!
  TLS_PORT=$(port_of "$TLS_OUT") && return 0
  echo "the TLS sink did not start" >&2; cat "$TLS_OUT" >&2; return 1
}
stop_tls_sink() { [[ -n "$TLS_PID" ]] && kill "$TLS_PID" 2>/dev/null && wait "$TLS_PID" 2>/dev/null || true; TLS_PID=; }

# measure LABEL COMMAND...: wall time and peak memory of the command; sets LAST_WALL.
measure() {
  /usr/bin/time -f "%e %M" -o "$WORK/time" "${@:2}" >/dev/null
  read -r wall kb <"$WORK/time"
  printf '%-26s %8.2f s wall  %8.1f MiB peak\n' "$1" "$wall" "$(awk -v k="$kb" 'BEGIN{print k/1024}')"
  LAST_WALL=$wall
}

# The same drivers built for 64-bit Windows (mingw-w64) and run by wine64
# through cmake/wine-run.sh, in a prefix of their own.
WIN_BUILD="$ROOT/build/bench-win64"
WINE_RUN="$ROOT/cmake/wine-run.sh"
build_win64() { BENCH_TOOLCHAIN="$ROOT/cmake/mingw-x86_64.cmake" bench_build "$WIN_BUILD" "$@"; }

# wine_ready PROGRAM: makes the prefix and starts Wine once, so that the
# figures that follow are the program's and not the making of the prefix or
# the start of wineserver. No test peers here: wine-run.sh needs no launcher.
# A Windows program sees /tmp as \tmp of its current drive: callers run it
# from a directory on Wine's Z: drive (the root of the Linux file system).
wine_ready() {
  export WINEPREFIX=${WINEPREFIX:-$WIN_BUILD/wineprefix} WINEDEBUG=-all TERVOLIN_PEER_LAUNCHER=none
  "$WINE_RUN" "$1" >/dev/null 2>&1 || true
}
