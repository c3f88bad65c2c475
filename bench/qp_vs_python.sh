#!/usr/bin/env bash
# Quoted-printable of the same 64 MiB text: our encoder (Google Benchmark
# BM_QuotedPrintableWhole, one call over the whole text) beside Python's
# binascii.b2a_qp. Prints MB/s of both and the ratio.
# Usage: bench/qp_vs_python.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}

source bench/build.sh
# Always brought up to date: a stale mail_bench would measure old code.
bench_build "$build" mail_bench

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Text lines of 20 to 120 characters: Polish words in ISO-8859-2, digits,
# "=", sometimes a leading dot or a trailing blank.
/usr/bin/python3 - "$tmp/text" <<'PY'
import random, sys
random.seed(7)
words = [b'kurs', b'z\xb3otego', b'WIG20', b'notowania', b'sp\xf3\xb3ka', b'2345,67', b'+1,2%',
         b'ga\xbf', b'je\xbf', b'=', b'wolumen', b'obrot\xf3w']
out, size = [], 0
while size < 64 << 20:
    line = b'.' if random.random() < 0.05 else b''
    target = 20 + random.randrange(100)
    while len(line) < target:
        line += random.choice(words) + b' '
    if random.random() < 0.75:
        line = line[:-1]
    out.append(line + b'\r\n')
    size += len(line) + 2
open(sys.argv[1], 'wb').write(b''.join(out))
PY

python_mbs=$(/usr/bin/python3 - "$tmp/text" <<'PY'
import binascii, sys, time
data = open(sys.argv[1], 'rb').read()
best = min(
    (lambda t: (binascii.b2a_qp(data), time.perf_counter() - t)[1])(time.perf_counter())
    for _ in range(5))
print('%.1f' % (len(data) / best / 1e6))
PY
)

ours_mbs=$(TERVOLIN_BENCH_TEXT="$tmp/text" "$build/bench/mail/mail_bench" \
  --benchmark_filter='^BM_QuotedPrintableWhole' --benchmark_repetitions=5 \
  --benchmark_format=json 2>/dev/null |
  /usr/bin/python3 -c 'import json,sys
runs=[b for b in json.load(sys.stdin)["benchmarks"] if b.get("run_type")=="iteration"]
print("%.1f" % (max(b["bytes_per_second"] for b in runs) / 1e6))')

echo "quoted-printable of 64 MiB of text: ours ${ours_mbs} MB/s, Python binascii.b2a_qp ${python_mbs} MB/s"
/usr/bin/python3 -c "print('ratio ours/python (speed): %.2f' % ($ours_mbs / $python_mbs))"
