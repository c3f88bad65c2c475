#!/usr/bin/env bash
# Runs a Windows program under Wine for CTest. The Wine prefix lives in the
# build directory (WINEPREFIX, set by the test environment; otherwise beside
# the program) and is made once; every wait has a bound.
set -euo pipefail
program=$1
shift
if [[ -z ${WINEPREFIX:-} ]]; then
  dir=$(cd "$(dirname "$program")" && pwd)
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  [[ $dir == / ]] && dir=$(cd "$(dirname "$program")" && pwd)
  export WINEPREFIX=$dir/wineprefix
fi
# A 32-bit program (PE32: optional header magic 0x10b) runs under Wine's
# 32-bit loader in a 32-bit prefix (scripts/with-i386 lets that loader start
# where the kernel runs no 32-bit code), a 64-bit one under wine64; one of
# Wine's own (cmd) under the loader of the prefix's kind.
pe_magic() {
  local at
  at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
  [[ -n $at ]] && od -An -tx2 -j$((at + 24)) -N2 "$1" 2>/dev/null | tr -d ' '
}
magic=$( [[ -f $program ]] && pe_magic "$program" || true)
if [[ $magic == 010b || ( -z $magic && $(sed -n 's/^#arch=//p' "$WINEPREFIX/system.reg" 2>/dev/null) == win32 ) ]]; then
  wine=${TERVOLIN_WINE:-/usr/lib/wine/wine}
  export WINEARCH=win32
else
  wine=${TERVOLIN_WINE:-/usr/lib/wine/wine64}
  [[ -x $wine ]] || wine=$(command -v wine64 || command -v wine)
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # One prefix per build; the lock keeps parallel tests from making it twice.
  (
    flock -w 300 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true
      WINESERVER=$(dirname "$wine")/wineserver
      [[ -x $WINESERVER ]] && timeout 120 "$WINESERVER" -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# The tests' peers are Linux programs; a launcher on loopback starts them for
# the Windows program (tests/support/peer_process_win32.cpp), and stops them
# when this script ends.
launcher=$(cd "$(dirname "$0")/.." && pwd)/tests/support/peer_launcher.py
if [[ -z ${TERVOLIN_PEER_LAUNCHER:-} && -f $launcher ]]; then
  portfile=$(mktemp)
  trap 'rm -f "$portfile"' EXIT
  python3 "$launcher" --parent $$ >"$portfile" 2>/dev/null &
  for _ in $(seq 100); do
    grep -q '^PORT ' "$portfile" && break
    sleep 0.05
  done
  TERVOLIN_PEER_LAUNCHER=$(sed -n 's/^PORT //p' "$portfile")
  export TERVOLIN_PEER_LAUNCHER
fi
# In a network namespace of a test's own (tests/support/in-ipv6-network.sh
# and in-own-resolver.sh set TERVOLIN_NETWORK; their mounts are private)
# the program needs a Wine server of its own, since Wine makes a program's
# sockets in its server. The prefix names its server's
# folder (under TMPDIR) in the file "wineserver": here that names a new one,
# and the server is ended with the program.
if [[ -n ${TERVOLIN_NETWORK:-} && -f $WINEPREFIX/wineserver ]]; then
  serverdir=$(mktemp -d "${TMPDIR:-/tmp}/wine-XXXXXX")
  printf %s "${serverdir##*/}" >"$serverdir.name"
  chmod 400 "$serverdir.name"
  mount --bind "$serverdir.name" "$WINEPREFIX/wineserver"
  wineserver=$(dirname "$wine")/wineserver
  status=0
  "$wine" "$program" "$@" || status=$?
  timeout 60 "$wineserver" -k 2>/dev/null || true
  rm -rf "$serverdir" "$serverdir.name"
  exit "$status"
fi
# A window test (with a screen of its own, tests/app/with-screen.sh) needs a
# Wine server it starts itself: Wine's desktop takes the screen of the
# program that started the server. Its test runs alone (RUN_SERIAL), so the
# server left by an earlier program ends within seconds; after the test the
# server is waited for too, so the desktop leaves before its screen does.
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)
if [[ -n ${TERVOLIN_OWN_SCREEN:-} && -n $wineserver ]]; then
  timeout 60 "$wineserver" -w || true
  status=0
  "$wine" "$program" "$@" || status=$?
  timeout 60 "$wineserver" -w || true
  exit "$status"
fi
"$wine" "$program" "$@"
