#!/usr/bin/env bash
# The 100 MiB attachment over implicit TLS from the Windows build (64-bit,
# SChannel, run by wine64) beside the Linux build (OpenSSL), one after the
# other against the same lean TLS sink (bench/smtp/tls_sink.py): wall time
# and peak memory of each, and the sizes the sink received.
# Usage: bench/smtp_tls_wine.sh [MiB]
source "$(dirname "$0")/smtp_common.sh"
MIB=${1:-100}
WIN_CLIENT="$WIN_BUILD/bench/smtp/smtp_client_bench.exe"
build_client
build_win64 smtp_client_bench

WORK=$(mktemp -d /tmp/tervolin_tls_wine_XXXXXX)
trap 'stop_tls_sink; rm -rf "$WORK"' EXIT
"$PY" "$ROOT/tests/peers/tls_certs.py" "$WORK/certs" >/dev/null
CA="$WORK/certs/ca.pem"
start_tls_sink --implicit

echo "== $MIB MiB attachment over implicit TLS"
head -c $((MIB * 1048576)) /dev/urandom >"$WORK/attachment.bin"
wine_ready "$WIN_CLIENT"
measure "linux (OpenSSL)" "$CLIENT" --port "$TLS_PORT" --tls implicit --ca "$CA" attach "$WORK/attachment.bin"
linux=$LAST_WALL
measure "windows64 (SChannel, wine)" "$WINE_RUN" "$WIN_CLIENT" --port "$TLS_PORT" --tls implicit \
  --ca "$CA" attach "$WORK/attachment.bin"
echo "ratio wine/linux (wall): $(ratio "$LAST_WALL" "$linux")"
sleep 1
stop_tls_sink
# The texts differ in their date and boundary; their sizes must not.
sizes=$(sed -n 's/^MESSAGE [0-9]* \([0-9]*\) .*/\1/p' "$TLS_OUT" | tr '\n' ' ')
read -r a b <<<"$sizes"
[[ -n ${b:-} ]] && awk -v a="$a" -v b="$b" 'BEGIN { exit !(a > 0 && (a > b ? a - b : b - a) < 1024) }' \
  && echo "the sink received both messages ($a and $b bytes)" \
  || { echo "the sink did not receive both messages whole: $sizes" >&2; exit 1; }
