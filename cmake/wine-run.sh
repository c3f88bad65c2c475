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
# Wine's server for this loader (started by the first program of a prefix).
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # One prefix per build; the lock keeps parallel tests from making it twice.
  (
    flock -w 300 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      timeout 300 "$wine" wineboot -i >/dev/null 2>&1 || true
      [[ -n $wineserver ]] && timeout 120 "$wineserver" -w 2>/dev/null || true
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
# Which Wine server the program gets:
# - in a network namespace of a test's own (tests/support/in-ipv6-network.sh
#   and in-own-resolver.sh set TERVOLIN_NETWORK; their mounts are private) a
#   new one, since Wine makes a program's sockets in its server: the prefix
#   names its server's folder (under TMPDIR) in the file "wineserver", which
#   here names a new folder; that server is ended with the program;
# - for a window test (with a screen of its own, tests/app/with-screen.sh)
#   one it starts itself, since Wine's desktop takes the screen of the
#   program that started the server: its test runs alone (RUN_SERIAL), so a
#   server left by an earlier program ends within seconds, and after the
#   test the server is waited for too, so the desktop leaves before its
#   screen does;
# - otherwise the prefix's shared one.
serverdir=
own_screen=
if [[ -n ${TERVOLIN_NETWORK:-} && -f $WINEPREFIX/wineserver ]]; then
  serverdir=$(mktemp -d "${TMPDIR:-/tmp}/wine-XXXXXX")
  printf %s "${serverdir##*/}" >"$serverdir.name"
  chmod 400 "$serverdir.name"
  mount --bind "$serverdir.name" "$WINEPREFIX/wineserver"
elif [[ -n ${TERVOLIN_OWN_SCREEN:-} && -n $wineserver ]]; then
  own_screen=1
  timeout 60 "$wineserver" -w || true
fi
status=0
"$wine" "$program" "$@" || status=$?
if [[ -n $serverdir ]]; then
  timeout 60 "$wineserver" -k 2>/dev/null || true
  rm -rf "$serverdir" "$serverdir.name"
elif [[ -n $own_screen ]]; then
  timeout 60 "$wineserver" -w || true
fi
exit "$status"
