#!/usr/bin/env bash
# Makes the README's example from a real run, doc/report-example.log, and its chart,
# doc/report-example.svg, and prints its report: vakto pings
# 127.0.0.1 once a second inside a network namespace of its own, whose loopback goes down for
# half a minute in the middle (a silent spell: each request waits its 5 seconds in vain).
# Needs root (or unshare -rn) and the Linux build.
#   bash doc/report-example.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
log=doc/report-example.log
rm -f "$log"
unshare -n sh -s "$build/vakto" "$log" <<'RUN'
vakto=$1 log=$2
ip link set lo up
"$vakto" -n 160 -x "$log" 127.0.0.1 >/dev/null &
sleep 90
ip link set lo down
sleep 30
ip link set lo up
wait
RUN
"$build/vakto-report" --svg doc/report-example.svg "$log"
