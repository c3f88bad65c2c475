#!/usr/bin/env bash
# A 100 MiB attachment: Tervolin's client (base64 while streaming from disk)
# beside curl uploading the very same encoded message to the same sink. Shows
# wall time, processor time and peak memory of each (GNU time; the wall time
# includes the sink's own work, the same for both) and checks that the sink
# got the same bytes from both. Usage: bench/smtp_attachment_vs_curl.sh [MiB]
source "$(dirname "$0")/smtp_common.sh"
MIB=${1:-100}
build_client
WORK=$(mktemp -d /tmp/tervolin_attach_XXXXXX)
trap 'stop_sink; rm -rf "$WORK"' EXIT
head -c $((MIB * 1048576)) /dev/urandom >"$WORK/attachment.bin"

# 1. Our client once against a saving sink: the encoded message for curl.
mkdir "$WORK/saved"
start_sink --save "$WORK/saved"
"$CLIENT" --port "$SINK_PORT" attach "$WORK/attachment.bin" >/dev/null
for _ in $(seq 600); do [[ -s "$WORK/saved/msg-1.eml" ]] && break; sleep 0.1; done
sleep 1
stop_sink

# 2. Both sides against a hashing sink, timed.
start_sink --hash
measure() {  # label command...
  /usr/bin/time -f "%e %M %U %S" -o "$WORK/time" "${@:2}" >/dev/null
  read -r wall kb user sys <"$WORK/time"
  printf '%-9s %8.2f s wall  %6.2f s CPU  %8.1f MiB peak\n' "$1" "$wall" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN{print u+s}')" "$(awk -v k="$kb" 'BEGIN{print k/1024}')"
  eval "${1}_wall=$wall"
}
size=$(stat -c %s "$WORK/saved/msg-1.eml")
echo "attachment: $MIB MiB; message on the wire: $((size / 1048576)) MiB"
measure tervolin "$CLIENT" --port "$SINK_PORT" attach "$WORK/attachment.bin"
measure curl curl -s "smtp://127.0.0.1:$SINK_PORT" --mail-from sender@example.com \
  --mail-rcpt phone@sms.example.com --upload-file "$WORK/saved/msg-1.eml"
echo "ratio curl/tervolin (wall): $(ratio "$curl_wall" "$tervolin_wall")"
sleep 1
hashes=$(sed -n 's/^MESSAGE [0-9]* [0-9]* //p' "$SINK_OUT" | sort -u | wc -l)
[[ $hashes -eq 1 ]] && echo "the sink received the same bytes from both" \
  || { echo "the two messages differ on the wire" >&2; exit 1; }
