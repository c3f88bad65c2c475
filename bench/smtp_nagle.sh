#!/usr/bin/env bash
# The Nagle / delayed-acknowledgement stall. The same messages over one
# connection, written four ways; the bytes on the wire are the same in all:
#   line by line, Nagle on : every line handed to the socket on its own, then
#                            "." - a piece written while the previous one is
#                            unacknowledged waits for the peer's delayed ACK;
#   line by line, Nagle off: the same pieces, sent at once as small packets;
#   buffered (the client's way), Nagle on and off: the message text and "."
#                            leave in one write.
# Usage: bench/smtp_nagle.sh [count]
source "$(dirname "$0")/smtp_common.sh"
N=${1:-200}
build_client
start_sink
trap stop_sink EXIT
run() {  # label options...
  local s
  s=$(seconds "$CLIENT" --port "$SINK_PORT" "${@:2}" one "$N")
  printf '%-26s %8.3f s  %7.2f ms per message\n' "$1" "$s" "$(awk -v s="$s" -v n="$N" 'BEGIN{print s*1000/n}')"
  eval "last=$s"
}
echo "$N messages over one connection"
run "line by line, Nagle on" --line-by-line --nagle; stall=$last
run "line by line, Nagle off" --line-by-line
run "buffered, Nagle on" --nagle
run "buffered, Nagle off" ; ours=$last
echo "ratio stall / client default: $(ratio "$stall" "$ours")"
