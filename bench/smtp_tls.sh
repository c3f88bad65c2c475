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
trap 'stop_sink; stop_tls_sink; rm -rf "$WORK"' EXIT
"$PY" "$ROOT/tests/peers/tls_certs.py" "$WORK/certs" >/dev/null
CA="$WORK/certs/ca.pem"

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
