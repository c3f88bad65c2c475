#!/usr/bin/env bash
# 1,000 messages over one connection, and over 1,000 connections, to a local
# sink: Tervolin's SMTP client beside Python's smtplib, in the same run, with
# AUTH LOGIN. Prints the seconds of each and the ratio (smtplib / ours: above
# 1 means we are faster). Usage: bench/smtp_vs_smtplib.sh [count]
source "$(dirname "$0")/smtp_common.sh"
N=${1:-1000}
build_client
start_sink
trap stop_sink EXIT
printf '%-26s %10s %10s %8s\n' "case" "tervolin" "smtplib" "ratio"
for mode in one each; do
  ours=$(seconds "$CLIENT" --port "$SINK_PORT" --login "$mode" "$N")
  theirs=$(seconds "$PY" "$SMTPLIB" --port "$SINK_PORT" --login "$mode" "$N")
  label="$N msgs, $([[ $mode == one ]] && echo "1 connection" || echo "$N connections")"
  printf '%-26s %9.3fs %9.3fs %8s\n' "$label" "$ours" "$theirs" "$(ratio "$theirs" "$ours")"
done
