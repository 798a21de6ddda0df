#!/usr/bin/env bash
# A long continuous run, LONG_RUN_REQUESTS (100000) requests, watched for growing memory or
# open descriptors.
source "$SOURCE/tests/support/script_test.sh"
linux_build=$BUILD
long_requests=${LONG_RUN_REQUESTS:-100000}
# Runs inside a network namespace of its own with only loopback up.
unshare -n bash -s "$linux_build/vakto" "$long_requests" "$scratch" <<'LONG'
set -euo pipefail
tool=$1 requests=$2 scratch=$3
ip link set lo up
out=$scratch/long.out
"$tool" -t -y 0 127.0.0.1 >"$out" 2>"$scratch/long.err" &
pid=$!
lines() { wc -l <"$out"; }
wait_lines() {
  local deadline=$((SECONDS + 300))
  while (($(lines) < $1)); do
    kill -0 "$pid" 2>/dev/null || { echo "the tool ended early:" >&2; cat "$scratch/long.err" >&2; exit 1; }
    ((SECONDS < deadline)) || { echo "too slow: $(lines) lines" >&2; kill "$pid"; exit 1; }
    sleep 0.2
  done
}
# The least resident memory and the usual number of descriptors over many looks, spread over a
# few seconds. One look alone can mislead: every 16384 requests the helper library moves to a
# new socket, and a look in that moment sees one descriptor less (about 1 look in 1000 at this
# pace). The median of the looks is what the process keeps; a leak raises it too.
sample() {
  local i rss least_rss= counts=()
  for ((i = 0; i < 101; i++)); do
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    counts+=("$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 | wc -l)")
    [[ -n $least_rss ]] && ((least_rss <= rss)) || least_rss=$rss
    sleep 0.03
  done
  echo "$least_rss $(printf '%s\n' "${counts[@]}" | sort -n | sed -n 51p)"
}
wait_lines 2000
read -r rss_start fds_start < <(sample)
wait_lines $((requests + 2000))
read -r rss_end fds_end < <(sample)
done_lines=$(lines)
kill "$pid"
wait "$pid" 2>/dev/null || true
echo "requests $done_lines; least VmRSS ${rss_start} -> ${rss_end} KiB; open fds (median) ${fds_start} -> ${fds_end}"
if [[ -s $scratch/long.err ]] || grep -qv '^Reply from 127.0.0.1: ' "$out"; then
  echo "unexpected output in the long run" >&2
  exit 1
fi
((rss_end - rss_start < 256)) || { echo "resident memory grew" >&2; exit 1; }
((fds_end == fds_start)) || { echo "descriptors leaked" >&2; exit 1; }
LONG
