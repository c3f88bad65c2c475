#!/usr/bin/env bash
# Runs a command with a virtual screen of its own (Xvfb): the window tests
# of the Windows build, whose windows Wine makes on X11. Xvfb picks a free
# display number itself (-displayfd), so parallel runs never collide.
# Usage: with-screen.sh COMMAND [ARG...]
set -euo pipefail
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
display=$(timeout 30 head -n1 "$fifo") || { echo "with-screen: Xvfb did not start" >&2; exit 1; }
DISPLAY=:$display TERVOLIN_OWN_SCREEN=1 "$@"
