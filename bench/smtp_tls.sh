#!/usr/bin/env bash
# SMTP over TLS, beside the usual tools, against one lean TLS sink
# (bench/smtp/tls_sink.py) with a test CA made for the run:
#  1. a 100 MiB attachment over implicit TLS: Tervolin's client beside curl
#     uploading the very same encoded message (smtps://, --ssl-reqd); wall
#     time and peak memory of each, and the sink's hash of both texts;
#  2. 1,000 messages over one STARTTLS connection: Tervolin's client beside
#     Python's smtplib with starttls().
# Usage: bench/smtp_tls.sh [MiB] [messages]
source "$(dirname "$0")/smtp_common.sh"
MIB=${1:-100}
MESSAGES=${2:-1000}
build_client
WORK=$(mktemp -d /tmp/tervolin_tls_bench_XXXXXX)
TLS_PID=
stop_tls_sink() { [[ -n "$TLS_PID" ]] && kill "$TLS_PID" 2>/dev/null && wait "$TLS_PID" 2>/dev/null || true; TLS_PID=; }
trap 'stop_sink; stop_tls_sink; rm -rf "$WORK"' EXIT
"$PY" "$ROOT/tests/peers/tls_certs.py" "$WORK/certs" >/dev/null
CA="$WORK/certs/ca.pem"

# start_tls_sink --implicit|--starttls: sets TLS_PID, TLS_PORT, TLS_OUT.
start_tls_sink() {
  TLS_OUT="$WORK/tls_sink_$1.out"
  "$PY" "$ROOT/bench/smtp/tls_sink.py" --cert "$WORK/certs/good.pem" --key "$WORK/certs/good.key" "$1" \
    >"$TLS_OUT" 2>&1 &
  TLS_PID=$!
  for _ in $(seq 100); do
    TLS_PORT=$(sed -n 's/^PORT //p' "$TLS_OUT")
    [[ -n "$TLS_PORT" ]] && return 0
    sleep 0.05
  done
  echo "the TLS sink did not start" >&2; cat "$TLS_OUT" >&2; return 1
}

measure() {  # label command...
  /usr/bin/time -f "%e %M" -o "$WORK/time" "${@:2}" >/dev/null
  read -r wall kb <"$WORK/time"
  printf '%-22s %8.2f s wall  %8.1f MiB peak\n' "$1" "$wall" "$(awk -v k="$kb" 'BEGIN{print k/1024}')"
  LAST_WALL=$wall
}

echo "== $MIB MiB attachment over implicit TLS"
head -c $((MIB * 1048576)) /dev/urandom >"$WORK/attachment.bin"
mkdir "$WORK/saved"
start_sink --save "$WORK/saved"   # the clear sink keeps the encoded message for curl
"$CLIENT" --port "$SINK_PORT" attach "$WORK/attachment.bin" >/dev/null
for _ in $(seq 600); do [[ -s "$WORK/saved/msg-1.eml" ]] && break; sleep 0.1; done
sleep 1
stop_sink
start_tls_sink --implicit
measure "tervolin" "$CLIENT" --port "$TLS_PORT" --tls implicit --ca "$CA" attach "$WORK/attachment.bin"
ours=$LAST_WALL
measure "curl --ssl-reqd" curl -s --ssl-reqd --cacert "$CA" "smtps://localhost:$TLS_PORT" \
  --mail-from sender@example.com --mail-rcpt phone@sms.example.com --upload-file "$WORK/saved/msg-1.eml"
echo "ratio tervolin/curl (wall): $(ratio "$ours" "$LAST_WALL")"
sleep 1
stop_tls_sink
hashes=$(sed -n 's/^MESSAGE [0-9]* [0-9]* //p' "$TLS_OUT" | sort -u | wc -l)
count=$(grep -c '^MESSAGE' "$TLS_OUT" || true)
[[ $count -eq 2 && $hashes -eq 1 ]] && echo "the sink received the same bytes from both" \
  || { echo "the two messages differ on the wire ($count messages, $hashes texts)" >&2; exit 1; }

echo "== $MESSAGES messages over one STARTTLS connection"
start_tls_sink --starttls
measure "tervolin" "$CLIENT" --port "$TLS_PORT" --tls starttls --ca "$CA" --login one "$MESSAGES"
ours=$LAST_WALL
measure "smtplib starttls()" "$PY" "$ROOT/bench/smtp/smtplib_tls_client.py" --port "$TLS_PORT" --ca "$CA" \
  "$MESSAGES"
echo "ratio tervolin/smtplib (wall): $(ratio "$ours" "$LAST_WALL")"
sleep 1
stop_tls_sink
count=$(grep -c '^MESSAGE' "$TLS_OUT" || true)
[[ $count -eq $((2 * MESSAGES)) ]] || { echo "the sink counted $count messages" >&2; exit 1; }
