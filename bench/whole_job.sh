#!/usr/bin/env bash
# The whole job beside a shell one-liner (curl | sed | msmtp) and a Python
# script (urllib, smtplib): one quote cycle from start to exit, four ways
# (http page and SMTP in the clear; https and STARTTLS, with the test CA
# alone and with the system's whole trust store; https and TLS on 465).
# Prints one table of medians and ratios (bench/whole_job.py says how).
# Usage: bench/whole_job.sh [--rounds N] [--breakdown]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
source "$ROOT/bench/build.sh"
for p in msmtp curl nginx strace; do
  command -v "$p" >/dev/null || [[ -x /usr/sbin/$p ]] || { echo "whole_job: $p is missing (scripts/setup installs it)"; exit 1; }
done
bench_build "$ROOT/build/bench" smtp_fast_sink measure
# The quote page's address is built into the program, so a build for each:
# the ports are fixed inside the namespace the comparison runs in.
build_program() {  # DIR QUOTE_HOST
  cmake -S "$ROOT" -B "$1" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTERVOLIN_BUILD_BENCHMARKS=OFF \
    -DTERVOLIN_QUOTE_SERVER_HOST="$2" >/dev/null
  local targets=(tervolin)
  cmake --build "$1" --target help | grep '^\.\.\. tervolin-cli$' >/dev/null && targets+=(tervolin-cli)
  cmake --build "$1" -j"$(nproc)" --target "${targets[@]}" >/dev/null
}
build_program "$ROOT/build/whole-job-http" 127.0.0.1:8080
build_program "$ROOT/build/whole-job-https" https://127.0.0.1:8443
# A network namespace of its own (as root, so that nginx's workers can be
# "nobody"): only a loopback interface, and the fixed ports free.
SUDO=""; [[ $(id -u) -ne 0 ]] && SUDO=sudo
exec $SUDO unshare -n sh -c 'PATH="$PATH:/usr/sbin:/sbin"; ip link set lo up && exec "$@"' sh /usr/bin/python3 "$ROOT/bench/whole_job.py" \
  "$ROOT/build/whole-job-http/app/tervolin" "$ROOT/build/whole-job-https/app/tervolin" \
  "$ROOT/build/bench/bench/peers/smtp_fast_sink" "$ROOT/build/bench/bench/peers/measure" "$@"
