#!/usr/bin/env bash
# How true the figures on the lines are, measured against the kernel's own time stamps of each
# request and answer on the TUN device in front of the tools (bench/truth.py captures them):
# the share of exact round-trip times and the worst error for vakto (raw and datagram socket),
# iputils ping and fping, idle and under `stress-ng --cpu 2`, and the share of vakto lines that
# show a second other than the one their request left in. Everything runs inside a network
# namespace of the script's own; the test host answers 198.51.100.20 after 20 ms and
# 198.51.100.21 at once. Needs root.
#   bash bench/truth.sh            100 requests a run, 20 s for the second
#   bash bench/truth.sh --smoke    20 requests, 3 s
#   VAKTO=path/to/vakto bash bench/truth.sh   another build (its icmp.so beside it)
#   TRUTH_KEEP=1 bash bench/truth.sh          keeps the captures and outputs, and says where
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LINUX_BUILD:-build/linux}
vakto=${VAKTO:-$root/$build/vakto}
host_program=$root/$build/network_test_host
truth=$root/bench/truth.py

requests=100 seconds=20
if [[ ${1:-} == --smoke ]]; then
  requests=20 seconds=3
fi
for need in ping fping stress-ng python3 timeout "$vakto" "$host_program"; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done

TRUTH_KEEP=${TRUTH_KEEP:-} exec unshare -n bash -s "$vakto" "$host_program" "$truth" "$requests" "$seconds" <<'BENCH'
set -euo pipefail
vakto=$1 host_program=$2 truth=$3 requests=$4 seconds=$5
ip link set lo up
scratch=$(mktemp -d /tmp/vakto-truth.XXXXXX)
host_pid= stress_pid=
cleanup() {
  [[ -n $stress_pid ]] && kill "$stress_pid" 2>/dev/null
  [[ -n $host_pid ]] && kill "$host_pid" 2>/dev/null
  if [[ -n ${TRUTH_KEEP:-} ]]; then echo "kept: $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

coproc HOST { exec "$host_program" --tun vtruth0 --host 198.51.100.20 --delay 20 \
  --host 198.51.100.21; }
host_pid=$HOST_PID
read -r -t 10 ready <&"${HOST[0]}"
[[ $ready == ready ]] || { echo "test host did not start" >&2; exit 1; }
ip addr add 192.0.2.1/32 dev vtruth0
ip link set vtruth0 up
ip route add 198.51.100.0/24 dev vtruth0 src 192.0.2.1

# captured NAME COMMAND...: runs the command with its output in $scratch/NAME.out while the
# TUN device's packets are stamped into $scratch/NAME.cap.
captured() {
  local name=$1 capture_pid
  shift
  # The idle round left a ready file of the same name; the new capture's shell may not have
  # emptied it yet when the loop below first looks.
  rm -f "$scratch/$name.ready"
  python3 "$truth" capture vtruth0 "$scratch/$name.cap" >"$scratch/$name.ready" &
  capture_pid=$!
  # A loaded machine can take seconds to start the capture; requests sent before it is ready
  # would be missing from it, and the lines after them would pair with the wrong requests.
  for _ in $(seq 1200); do [[ -s $scratch/$name.ready ]] && break; sleep 0.05; done
  [[ -s $scratch/$name.ready ]] || { echo "the capture did not start" >&2; exit 1; }
  "$@" >"$scratch/$name.out" 2>&1 || true
  kill -TERM "$capture_pid"
  wait "$capture_pid"
}

sockets() { echo "$1" >/proc/sys/net/ipv4/ping_group_range; }

echo "machine: $(nproc) cores, $(uname -r); $(date -u '+%F %T UTC'); vakto: $vakto"
echo "ping: $(ping -V 2>&1 | head -1); fping: $(fping -v 2>&1 | head -1)"
for load in idle "stress-ng --cpu 2"; do
  if [[ $load != idle ]]; then
    stress-ng --cpu 2 --quiet &
    stress_pid=$!
    sleep 2
  fi
  echo
  echo "== $load: $requests requests to a host that answers after 20 ms"
  sockets "1 0"
  captured vr "$vakto" -n "$requests" -y 10 198.51.100.20
  printf 'raw socket:      '; python3 "$truth" rtt vakto "$scratch/vr.cap" "$scratch/vr.out"
  sockets "0 2147483647"
  captured vd "$vakto" -n "$requests" -y 10 198.51.100.20
  printf 'datagram socket: '; python3 "$truth" rtt vakto "$scratch/vd.cap" "$scratch/vd.out"
  captured p ping -n -c "$requests" -i 0.03 198.51.100.20
  printf 'iputils ping:    '; python3 "$truth" rtt ping "$scratch/p.cap" "$scratch/p.out"
  sockets "1 0"
  # fping gives up on an answer after its period unless told to wait longer.
  captured f fping -c "$requests" -p 30 -t 1000 198.51.100.20
  printf 'fping:           '; python3 "$truth" rtt fping "$scratch/f.cap" "$scratch/f.out"
  echo "== $load: vakto -t -y 10 for $seconds s to a host that answers at once"
  captured s timeout -s INT "$seconds" "$vakto" -t -y 10 198.51.100.21
  printf 'raw socket:      '; python3 "$truth" second "$scratch/s.cap" "$scratch/s.out"
  if [[ -n $stress_pid ]]; then
    kill "$stress_pid"
    wait "$stress_pid" 2>/dev/null || true
    stress_pid=
  fi
done
BENCH
