#!/usr/bin/env bash
# The Linux build beside the 64-bit Windows build run by wine64, in one run
# and interleaved over a few rounds, against the same peers on loopback:
#   - Get of a MiB-sized body (default 256 MiB) into memory from a local
#     nginx (bench/http/http_get.cpp)
#   - N messages (default 1,000) with AUTH LOGIN over one SMTP connection to
#     the lean C sink (bench/peers/smtp_sink.c, bench/smtp/smtp_client_bench.cpp)
# For each: best and median of the seconds the driver reports for its own
# work and of the whole process (for Wine, its start included), and the
# ratio wine/linux of the medians. Then a silent wait: a Get from a server
# that accepts and says nothing for 5 s before it answers, with the processor
# time (user + system) of each process and, for Wine, wineserver's share.
# Usage: bench/wine_vs_linux.sh [MiB] [messages] [rounds]
source "$(dirname "$0")/smtp_common.sh"
MIB=${1:-256}
N=${2:-1000}
ROUNDS=${3:-5}
GET="$BUILD/bench/http/http_get"
SINK="$BUILD/bench/peers/smtp_sink"
WIN_GET="$WIN_BUILD/bench/http/http_get.exe"
WIN_CLIENT="$WIN_BUILD/bench/smtp/smtp_client_bench.exe"
bench_build "$BUILD" http_get smtp_client_bench smtp_sink
build_win64 http_get smtp_client_bench

WORK=$(mktemp -d /tmp/tervolin_wine_vs_linux_XXXXXX)
cd "$WORK"
PIDS=()
cleanup() {
  [[ -n ${WINESERVER:-} ]] && "$WINESERVER" -k 2>/dev/null || true  # this prefix's processes only
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  cd / && rm -rf "$WORK"
}
trap cleanup EXIT

# start_peer NAME VAR COMMAND...: runs a peer, stores the port it prints in
# VAR (waits 30 s at most: nginx writes the big file first).
start_peer() {
  local name=$1 var=$2 port
  shift 2
  "$@" >"$WORK/$name.out" 2>&1 &
  PIDS+=($!)
  port=$(port_of "$WORK/$name.out" 600) || { echo "$name did not start" >&2; cat "$WORK/$name.out" >&2; return 1; }
  printf -v "$var" '%s' "$port"
}
start_peer nginx NGINX_PORT "$PY" "$ROOT/tests/peers/http_nginx.py" --big-mib "$MIB" --lifetime 1800
start_peer sink SMTP_PORT "$SINK" --lifetime 1800
start_peer silent SILENT_PORT "$PY" "$ROOT/tests/peers/http_script_server.py" \
  '{"lifetime":1800,"responses":[{"mode":"send","wait":5,"raw":"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}]}'
start_peer prompt PROMPT_PORT "$PY" "$ROOT/tests/peers/http_script_server.py" \
  '{"lifetime":1800,"responses":[{"mode":"send","raw":"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"}]}'
URL="http://127.0.0.1:$NGINX_PORT/big.bin"
SILENT_URL="http://127.0.0.1:$SILENT_PORT/"
PROMPT_URL="http://127.0.0.1:$PROMPT_PORT/"

# One wineserver for the whole run, kept alive between the programs, so that
# each figure is the program's and its CPU can be read from /proc. Wine's
# messages, and the services it leaves running, go to a log, not to our
# output.
wine_ready "$WIN_GET"
WINESERVER=/usr/lib/wine/wineserver
[[ -x $WINESERVER ]] || WINESERVER=$(command -v wineserver)
"$WINESERVER" -k 2>/dev/null || true
timeout 30 "$WINESERVER" -w || true
"$WINESERVER" -f -p >>"$WORK/wine.log" 2>&1 &
PIDS+=($!)
SERVER_PID=$!
"$WINE_RUN" "$WIN_GET" "$URL" >/dev/null 2>>"$WORK/wine.log"  # Wine's services up, the body in the page cache
"$GET" "$URL" >/dev/null
TICK=$(getconf CLK_TCK)
server_ticks() { awk '{print $14 + $15}' "/proc/$SERVER_PID/stat"; }

# timed COMMAND...: runs it; sets OWN (the seconds it reports for its work,
# the third field of its line), WALL, CPU (user + system of the process)
# and SERVER (wineserver's processor seconds meanwhile).
timed() {
  local before
  before=$(server_ticks)
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" >"$WORK/out" 2>>"$WORK/wine.log" \
    || { echo "failed: $*" >&2; tail -5 "$WORK/wine.log" >&2; return 1; }
  OWN=$(tr -d '\r' <"$WORK/out" | awk 'NF >= 3 {print $3; exit}')
  read -r WALL user sys <"$WORK/time"
  CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
  SERVER=$(awk -v a="$before" -v b="$(server_ticks)" -v t="$TICK" 'BEGIN {printf "%.2f", (b - a) / t}')
}
# best_median VALUES...: "best median"
best_median() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1}
    END {printf "%.3f %.3f", v[1], NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
load() { cut -d' ' -f1-3 /proc/loadavg; }

declare -a lin_get lin_get_wall win_get win_get_wall lin_smtp lin_smtp_wall win_smtp win_smtp_wall
echo "load average at the start: $(load)"
for _ in $(seq "$ROUNDS"); do
  timed "$GET" "$URL"; lin_get+=("$OWN"); lin_get_wall+=("$WALL")
  timed "$WINE_RUN" "$WIN_GET" "$URL"; win_get+=("$OWN"); win_get_wall+=("$WALL")
  timed "$CLIENT" --port "$SMTP_PORT" --login one "$N"; lin_smtp+=("$OWN"); lin_smtp_wall+=("$WALL")
  timed "$WINE_RUN" "$WIN_CLIENT" --port "$SMTP_PORT" --login one "$N"; win_smtp+=("$OWN"); win_smtp_wall+=("$WALL")
done

row() {
  local label=$1 l w
  shift
  read -r -a l <<<"$(best_median "${@:1:ROUNDS}")"
  read -r -a w <<<"$(best_median "${@:ROUNDS+1}")"
  printf '%-36s %7.3f / %7.3f s %7.3f / %7.3f s %8s\n' "$label" "${l[@]}" "${w[@]}" "$(ratio "${w[1]}" "${l[1]}")"
}
printf '%-36s %19s %19s %8s\n' "case (best / median of $ROUNDS)" "linux" "windows64 (wine)" "wine/lin"
row "Get of $MIB MiB into memory" "${lin_get[@]}" "${win_get[@]}"
row "  the whole process" "${lin_get_wall[@]}" "${win_get_wall[@]}"
row "$N msgs over 1 SMTP connection" "${lin_smtp[@]}" "${win_smtp[@]}"
row "  the whole process" "${lin_smtp_wall[@]}" "${win_smtp_wall[@]}"

echo "== processor time of a Get from a server silent for 5 s, beside one answered at once"
for side in linux wine; do
  for url in "$PROMPT_URL" "$SILENT_URL"; do
    if [[ $side == linux ]]; then timed "$GET" "$url"; else timed "$WINE_RUN" "$WIN_GET" "$url"; fi
    printf '%-36s %6.2f s wall %6.2f s CPU' "$side, $([[ $url == "$SILENT_URL" ]] && echo "silent 5 s" || echo "answered at once")" \
      "$WALL" "$CPU"
    [[ $side == wine ]] && printf ' (+ %.2f s wineserver)' "$SERVER"
    echo
  done
done
echo "load average at the end: $(load)"
