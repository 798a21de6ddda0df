#!/usr/bin/env bash
# What vakto-report --follow costs beside a log that grows by one line a second: its CPU time
# over SECONDS (default 120) of such a log, and that per hour. Sends nothing anywhere: the lines
# are written by this script.
#   bash bench/follow.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${LINUX_BUILD:-build/linux}
report=$PWD/$build/vakto-report
seconds=${1:-120}
scratch=$(mktemp -d /tmp/vakto-follow-bench.XXXXXX)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT

: >"$scratch/link.log"
"$report" --follow --prom "$scratch/link.prom" --svg "$scratch/link.svg" "$scratch/link.log" \
  >/dev/null &
pid=$!
for ((i = 0; i < seconds; i++)); do
  printf 'Reply from 127.0.0.1: byte=32 time:%dms TTL:64 at %s\n' $((i % 7)) \
    "$(date '+%Y/%m/%d-%H:%M:%S')" >>"$scratch/link.log"
  sleep 1
done
# utime and stime, fields 14 and 15 of /proc/PID/stat, in clock ticks.
ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
hz=$(getconf CLK_TCK)
kill -TERM "$pid"
wait "$pid"
pid=
awk -v t="$ticks" -v hz="$hz" -v s="$seconds" -v rss="$rss" 'BEGIN {
  printf "--follow (--prom and --svg, every 15 s), one line a second for %d s: %.2f s CPU, so %.1f s CPU per hour; peak RSS %d KiB\n", s, t / hz, t / hz * 3600 / s, rss }'
