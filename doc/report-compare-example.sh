#!/usr/bin/env bash
# Makes the README's --compare example from real runs, doc/compare-example/{gw,router,far}.log
# with their chart, doc/report-compare-example.svg, and HTML report,
# doc/report-compare-example.html, and prints the report. Three vakto
# processes ping a gateway, a router behind it and a far host behind that, kernel routers in
# network namespaces of the script's own:
#
#   here 192.0.2.1 -- 192.0.2.2 gw 198.51.100.1 -- 198.51.100.2 router 203.0.113.1
#                                                    -- 203.0.113.10 far
#
# After a minute the link between gw and router goes down for half a minute; gw then drops
# what it would send across it without a word (blackhole routes), as a dead line would.
# Needs root and the Linux build.
#   bash doc/report-compare-example.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
out=doc/compare-example
mkdir -p "$out"
rm -f "$out"/*.log
unshare -n bash -s "$build/vakto" "$out" <<'RUN'
set -euo pipefail
vakto=$1 out=$2
holders=()
hold() { unshare -n sleep 1000 & holders+=($!); sleep 0.2; }
trap 'for pid in "${holders[@]}"; do kill "$pid"; done' EXIT
hold; gw=${holders[0]}
hold; router=${holders[1]}
hold; far=${holders[2]}
ns() { local pid=$1; shift; nsenter -t "$pid" -n "$@"; }
ip link set lo up
ip link add vk0 type veth peer name vk1 netns "$gw"
ip addr add 192.0.2.1/24 dev vk0 && ip link set vk0 up
ip route add 198.51.100.0/24 via 192.0.2.2 && ip route add 203.0.113.0/24 via 192.0.2.2
ns "$gw" ip link set lo up
ns "$gw" ip addr add 192.0.2.2/24 dev vk1 && ns "$gw" ip link set vk1 up
ns "$gw" ip link add vg0 type veth peer name vg1 netns "$router"
ns "$gw" ip addr add 198.51.100.1/24 dev vg0 && ns "$gw" ip link set vg0 up
ns "$gw" ip route add 203.0.113.0/24 via 198.51.100.2
ns "$gw" ip route add blackhole 198.51.100.0/24 metric 1000
ns "$gw" ip route add blackhole 203.0.113.0/24 metric 1000
ns "$gw" sysctl -qw net.ipv4.ip_forward=1
ns "$router" ip link set lo up
ns "$router" ip addr add 198.51.100.2/24 dev vg1 && ns "$router" ip link set vg1 up
ns "$router" ip link add vr0 type veth peer name vr1 netns "$far"
ns "$router" ip addr add 203.0.113.1/24 dev vr0 && ns "$router" ip link set vr0 up
ns "$router" ip route add default via 198.51.100.1
ns "$router" sysctl -qw net.ipv4.ip_forward=1
ns "$far" ip link set lo up
ns "$far" ip addr add 203.0.113.10/24 dev vr1 && ns "$far" ip link set vr1 up
ns "$far" ip route add default via 203.0.113.1
pids=()
for target in gw:192.0.2.2 router:198.51.100.2 far:203.0.113.10; do
  "$vakto" -n 150 -x "$out/${target%%:*}.log" "${target#*:}" >/dev/null &
  pids+=($!)
done
sleep 60
ns "$gw" ip link set vg0 down
sleep 30
ns "$gw" ip link set vg0 up
ns "$gw" ip route replace 203.0.113.0/24 via 198.51.100.2
ns "$router" ip route replace default via 198.51.100.1
for pid in "${pids[@]}"; do wait "$pid"; done
RUN
cd "$out"
"../../$build/vakto-report" --compare --svg ../report-compare-example.svg \
  --html ../report-compare-example.html gw.log router.log far.log
