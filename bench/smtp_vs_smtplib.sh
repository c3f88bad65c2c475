#!/usr/bin/env bash
# 1,000 messages over one connection, and over 1,000 connections, to a local
# sink that offers PIPELINING and AUTH LOGIN: Tervolin's SMTP client beside
# Python's smtplib, with AUTH LOGIN, in interleaved rounds (the order turning
# from round to round). Prints the median seconds of each and the ratio of
# ours to smtplib's (below 1 means we are faster).
# Usage: bench/smtp_vs_smtplib.sh [count] [rounds]
source "$(dirname "$0")/smtp_common.sh"
N=${1:-1000}
ROUNDS=${2:-5}
build_client
start_sink --pipelining
trap stop_sink EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '%-26s %10s %10s %8s\n' "case" "tervolin" "smtplib" "ours/theirs"
for mode in one each; do
  ours=() theirs=()
  for ((r = 0; r < ROUNDS; r++)); do
    if ((r % 2 == 0)); then
      ours+=("$(seconds "$CLIENT" --port "$SINK_PORT" --login "$mode" "$N")")
      theirs+=("$(seconds "$PY" "$SMTPLIB" --port "$SINK_PORT" --login "$mode" "$N")")
    else
      theirs+=("$(seconds "$PY" "$SMTPLIB" --port "$SINK_PORT" --login "$mode" "$N")")
      ours+=("$(seconds "$CLIENT" --port "$SINK_PORT" --login "$mode" "$N")")
    fi
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${theirs[@]}" | median)
  label="$N msgs, $([[ $mode == one ]] && echo "1 connection" || echo "$N connections")"
  printf '%-26s %9.3fs %9.3fs %8s\n' "$label" "$a" "$b" "$(ratio "$a" "$b")"
done
