#!/usr/bin/env bash
# Base64 of the same 256 MiB file: the MIME part encoder (EncodeFile into a
# memory stream, Google Benchmark BM_MimePartEncoderFile) beside coreutils
# "base64 -w 76" writing to /dev/null. Prints both times (best of 5) and
# the ratio ours / coreutils; for context also ours into a new memory stream
# (first touch of every output page) and coreutils into a file on tmpfs.
# Usage: bench/base64_vs_coreutils.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

source bench/build.sh
# Always brought up to date: a stale mail_bench would measure old code.
bench_build "$build" mail_bench

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
head -c $((256 << 20)) /dev/urandom >"$tmp/data"
cat "$tmp/data" >/dev/null  # both sides read from the page cache

best_ms() {  # runs "$@" five times, prints the shortest wall time in ms
  local best="" start end ms
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@"
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    [[ -z $best || $ms -lt $best ]] && best=$ms
  done
  echo "$best"
}
coreutils_ms=$(best_ms sh -c "base64 -w 76 '$tmp/data' >/dev/null")
shm=/dev/shm
[[ -d $shm && -w $shm ]] || shm=$tmp
coreutils_file_ms=$(best_ms sh -c "base64 -w 76 '$tmp/data' >'$shm/tervolin_b64.out'; rm -f '$shm/tervolin_b64.out'")

ours() {  # best real time in ms of one benchmark
  TERVOLIN_BENCH_DATA="$tmp/data" "$build/bench/mail/mail_bench" \
    --benchmark_filter="^$1\$" --benchmark_repetitions=5 --benchmark_format=json 2>/dev/null |
    /usr/bin/python3 -c 'import json,sys
runs=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type")=="iteration"]
print(round(min(b["real_time"] for b in runs)))'
}
ours_ms=$(ours BM_MimePartEncoderFile/real_time)
ours_fresh_ms=$(ours BM_MimePartEncoderFileFreshStream/real_time)

echo "base64 of 256 MiB, file in the page cache:"
echo "  ours, into a reused memory stream   ${ours_ms} ms"
echo "  ours, into a new memory stream      ${ours_fresh_ms} ms"
echo "  coreutils base64 -w 76 > /dev/null  ${coreutils_ms} ms"
echo "  coreutils base64 -w 76 > $shm file  ${coreutils_file_ms} ms"
/usr/bin/python3 -c "print('ratio ours/coreutils (reused stream vs /dev/null): %.2f' % ($ours_ms / $coreutils_ms))"
/usr/bin/python3 -c "print('ratio ours/coreutils (new stream vs tmpfs file):   %.2f' % ($ours_fresh_ms / $coreutils_file_ms))"
