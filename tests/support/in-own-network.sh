#!/bin/sh
# Runs a command in a network namespace of its own (unshare -rn): only a
# loopback interface, which also carries the documentation address
# 192.0.2.25, so a test can meet a server that is not on 127.0.0.0/8 while
# nothing can leave the machine. Where no namespace can be made, says the
# test was skipped.
if ! unshare -rn true 2>/dev/null; then
  echo "[  SKIPPED ] no network namespace of our own can be made here"
  exit 0
fi
exec unshare -rn sh -c 'PATH="$PATH:/usr/sbin:/sbin"
  ip link set lo up && ip addr add 192.0.2.25/32 dev lo && exec "$@"' sh "$@"
