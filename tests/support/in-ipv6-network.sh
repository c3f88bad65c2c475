#!/bin/sh
# Runs a command in network and mount namespaces of its own, with names that
# this machine's /etc/hosts does not have:
#   in-ipv6-network.sh only CMD...  loopback with ::1 only (127.0.0.1 removed):
#                                   an IPv6-only network; v6only.test is ::1
#   in-ipv6-network.sh dual CMD...  loopback with 127.0.0.1 and ::1; dual.test
#                                   has both, the system preferring ::1;
#                                   multi4.test has 127.0.0.2 and 127.0.0.3
#   in-ipv6-network.sh dual4 CMD... the same, the system preferring 127.0.0.1
#                                   (an /etc/gai.conf that says so)
# Nothing can leave the machine. A Windows program runs here under wine64
# (cmake/wine-run.sh), with a Wine server of its own. Where no namespace can
# be made, says the test was skipped.
mode=$1
shift
# As root, without a user namespace of its own: dante changes users.
# (unshare makes the new mounts private: the machine's /etc stays as it is.)
flags=-nm
[ "$(id -u)" = 0 ] || flags=-rnm
if ! unshare $flags true 2>/dev/null; then
  echo "[  SKIPPED ] no network and mount namespace of our own can be made here"
  exit 0
fi
exec unshare $flags sh -c 'PATH="$PATH:/usr/sbin:/sbin"
  mode=$1
  shift
  dir=$(mktemp -d) || exit 1
  ip link set lo up || exit 1
  case $mode in
    only)
      ip addr del 127.0.0.1/8 dev lo || exit 1
      printf "::1 localhost v6only.test\n" > "$dir/hosts" ;;
    dual|dual4)
      printf "127.0.0.1 localhost dual.test\n::1 localhost dual.test\n127.0.0.2 multi4.test\n127.0.0.3 multi4.test\n" \
        > "$dir/hosts" ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
  mount --bind "$dir/hosts" /etc/hosts || exit 1
  if [ "$mode" = dual4 ]; then
    printf "precedence ::1/128 10\nprecedence ::/0 40\nprecedence ::ffff:0:0/96 100\n" > "$dir/gai.conf"
    [ -e /etc/gai.conf ] || { echo "[  SKIPPED ] no /etc/gai.conf to stand in for"; exit 0; }
    mount --bind "$dir/gai.conf" /etc/gai.conf || exit 1
  fi
  export TERVOLIN_NETWORK="$mode"
  exec "$@"' sh "$mode" "$@"
