#!/usr/bin/env bash
# One cycle without a window, from start to exit: tervolin --once with its
# toolkit in the process, tervolin --once handed over to tervolin-cli, and
# tervolin-cli --once, against local nginx and aiosmtpd (wall, CPU, peak
# memory, shared objects and relocations; bench/once_without_toolkit.py).
# Usage: bench/once_without_toolkit.sh [--rounds N]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
QUOTE_PORT=28380 SMTP_PORT=28325  # built into the program: fixed
for port in $QUOTE_PORT $SMTP_PORT; do
  /usr/bin/python3 -c 'import socket,sys; socket.socket().bind(("127.0.0.1", int(sys.argv[1])))' "$port" 2>/dev/null ||
    { echo "once_without_toolkit: port $port on 127.0.0.1 is in use" >&2; exit 1; }
done
BUILD=$ROOT/build/once-bench
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTERVOLIN_BUILD_BENCHMARKS=OFF \
  -DTERVOLIN_QUOTE_SERVER_HOST=127.0.0.1:$QUOTE_PORT -DTERVOLIN_SMTP_PORT=$SMTP_PORT >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target tervolin tervolin-cli >/dev/null
exec /usr/bin/python3 "$ROOT/bench/once_without_toolkit.py" "$BUILD/app" $QUOTE_PORT $SMTP_PORT "$@"
