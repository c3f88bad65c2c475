#!/bin/sh
# Runs a command in network and mount namespaces of its own (unshare -rnm)
# whose resolver is whatever name server the test starts on 127.0.0.1:53
# (tests/peers/dns_server.py), with a 30 s wait for its answer, and whose
# hosts file names mail.tervolin.test as 127.0.0.1. Nothing can leave the
# machine. Sets TERVOLIN_OWN_RESOLVER=1 for the command, and TERVOLIN_NETWORK
# (a Windows program then gets a Wine server of its own, cmake/wine-run.sh).
# Where no namespace can be made, says the test was skipped.
if ! unshare -rnm true 2>/dev/null; then
  echo "[  SKIPPED ] no network and mount namespaces of our own can be made here"
  exit 0
fi
exec unshare -rnm sh -c 'PATH="$PATH:/usr/sbin:/sbin"
  set -e
  ip link set lo up
  dir=$(mktemp -d)
  printf "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n" >"$dir/resolv.conf"
  printf "127.0.0.1 localhost\n127.0.0.1 mail.tervolin.test\n" >"$dir/hosts"
  printf "hosts: files dns\n" >"$dir/nsswitch.conf"
  for file in resolv.conf hosts nsswitch.conf; do mount --bind "$dir/$file" "/etc/$file"; done
  set +e
  TERVOLIN_OWN_RESOLVER=1 TERVOLIN_NETWORK=own-resolver "$@"
  status=$?
  rm -rf "$dir"
  exit $status' sh "$@"
