#!/usr/bin/env bash
# Tervolin's HTTP client beside curl, in the same run, against the same local
# nginx serving a large file:
#   - Get into memory vs `curl -s -o /dev/null` (wall time; ratio ours/curl,
#     the aim is at most 1.3)
#   - InputFileMode into a file (wall time and peak memory, the aim is under
#     16 MiB) vs `curl -s -o FILE`
#   - processor time while ReadLn waits 5 s on a server that never answers
# The fair, interleaved comparison with in-memory peers is bench/run_all.sh.
# Usage: bench/http_vs_curl.sh [MiB]   (default 256)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build/bench-http"
PY=/usr/bin/python3
MIB=${1:-256}
RUNS=3

source "$ROOT/bench/build.sh"
bench_build "$BUILD" http_get
GET="$BUILD/bench/http/http_get"

TMP=$(mktemp -d /tmp/tervolin_http_bench_XXXXXX)
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$TMP"
}
trap cleanup EXIT

# start_peer NAME VAR ARGS...: runs a peer, waits for its "PORT n" line and
# stores n in VAR. Not called in a command substitution, so that the peer's
# id reaches PIDS and cleanup stops it.
start_peer() {
  local name=$1 var=$2 port; shift 2
  "$PY" "$@" >"$TMP/$name.out" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 600); do
    port=$(sed -n 's/^PORT //p' "$TMP/$name.out")
    [[ -n "$port" ]] && { printf -v "$var" '%s' "$port"; return 0; }
    sleep 0.05
  done
  echo "$name did not start" >&2; cat "$TMP/$name.out" >&2; return 1
}

start_peer nginx NGINX_PORT "$ROOT/tests/peers/http_nginx.py" --big-mib "$MIB" --lifetime 600
URL="http://127.0.0.1:$NGINX_PORT/big.bin"
start_peer silent SILENT_PORT "$ROOT/tests/peers/http_script_server.py" \
  '{"lifetime":120,"responses":[{"mode":"silent","read":false}]}')

# measure CMD...: prints "<wall s> <peak KiB>" of one run.
measure() {
  /usr/bin/time -f "%e %M" -o "$TMP/time" "$@" >/dev/null
  cat "$TMP/time"
}
best() { sort -n | head -1; }

"$GET" "$URL" >/dev/null  # warm the page cache
ours_mem=() curl_mem=() ours_file=() curl_file=()
for _ in $(seq $RUNS); do
  ours_mem+=("$(measure "$GET" "$URL")")
  curl_mem+=("$(measure curl -s -o /dev/null "$URL")")
  ours_file+=("$(measure "$GET" "$URL" "$TMP/ours.bin")")
  curl_file+=("$(measure curl -s -o "$TMP/curl.bin" "$URL")")
done
cmp -s "$TMP/ours.bin" "$TMP/curl.bin" || { echo "the downloaded files differ" >&2; exit 1; }

wall() { printf '%s\n' "$@" | awk '{print $1}' | best; }
peak() { printf '%s\n' "$@" | awk '{print $2}' | sort -n | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

om=$(wall "${ours_mem[@]}"); cm=$(wall "${curl_mem[@]}")
of=$(wall "${ours_file[@]}"); cf=$(wall "${curl_file[@]}")
printf '%-34s %10s %10s %8s\n' "case ($MIB MiB, best of $RUNS)" "tervolin" "curl" "ratio"
printf '%-34s %9.2fs %9.2fs %8s\n' "Get into memory (curl: /dev/null)" "$om" "$cm" "$(ratio "$om" "$cm")"
printf '%-34s %9.2fs %9.2fs %8s\n' "InputFileMode into a file" "$of" "$cf" "$(ratio "$of" "$cf")"
printf '%-34s %8sKiB %8sKiB\n' "peak memory, memory Get" "$(peak "${ours_mem[@]}")" "$(peak "${curl_mem[@]}")"
printf '%-34s %8sKiB %8sKiB\n' "peak memory, InputFileMode" "$(peak "${ours_file[@]}")" "$(peak "${curl_file[@]}")"
"$GET" --touch "$MIB" | awk '{printf "%-34s %9.2fs (the floor of any in-memory Get here)\n", "filling the same memory, no network", $3}'
"$GET" --idle "$SILENT_PORT" 5000 | awk '{printf "%-34s %9.2fs wall, %.4fs CPU\n", "ReadLn waiting on a silent server", $2, $4}'
