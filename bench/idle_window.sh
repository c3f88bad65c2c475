#!/usr/bin/env bash
# What the idle window costs beside a bare Qt window, over N seconds
# (default 300) on a virtual screen (bench/idle_window.py says how).
# Usage: bench/idle_window.sh [--seconds N]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$ROOT" -B "$ROOT/build/idle-window" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DTERVOLIN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$ROOT/build/idle-window" -j"$(nproc)" --target tervolin qt_idle_window >/dev/null
exec "$ROOT/tests/app/with-screen.sh" /usr/bin/python3 "$ROOT/bench/idle_window.py" \
  "$ROOT/build/idle-window/app/tervolin" "$ROOT/build/idle-window/bench/peers/qt_idle_window" "$@"
