#!/usr/bin/env bash
# vakto-report --compare --html on three made-up logs read together: lines per second on one
# core over all logs, peak RSS for a short and a long run, and the size of the HTML; beside it,
# in the same run, sha256sum over the same files (the hashing the HTML report does, alone) and
# wc -l (reading alone). Prints a Markdown table for bench/RESULTS.md. Sends nothing anywhere.
#   bash bench/report_compare.sh           3 logs of 10 million lines, 3 repetitions
#   bash bench/report_compare.sh --smoke   3 logs of 1 million lines, 1 repetition
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LINUX_BUILD:-build/linux}
report=$root/$build/vakto-report

per_log=10000000 reps=3
if [[ ${1:-} == --smoke ]]; then
  per_log=1000000 reps=1
fi
for need in g++ awk sha256sum /usr/bin/time "$report"; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/vakto-report-compare-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
g++ -O2 -o "$scratch/report_log" bench/report_log.cc
# Three targets along one path, a line a second each: the same made-up log with its own
# address, so that each series is read and hashed in full.
"$scratch/report_log" "$per_log" 1 >"$scratch/far.log"
sed 's/^Reply from [0-9.]*:/Reply from 192.0.2.1:/' "$scratch/far.log" >"$scratch/gw.log"
sed 's/^Reply from [0-9.]*:/Reply from 198.51.100.1:/' "$scratch/far.log" >"$scratch/router.log"
"$scratch/report_log" 1000 1 >"$scratch/short.log"
# The worst case for the charts and tables: every other request of one log unanswered.
awk 'NR > 1000000 { exit } NR % 2 { print; next } { print "Failed to get response." }' \
  "$scratch/far.log" >"$scratch/flicker.log"
logs=("$scratch/gw.log" "$scratch/router.log" "$scratch/far.log")
lines=$((3 * per_log))

source "$root/bench/measure.sh"
cat "${logs[@]}" >/dev/null # into the page cache
measure plain "$report" "${logs[0]}"
measure compare "$report" --compare "${logs[@]}"
measure html "$report" --compare --html "$scratch/report.html" "${logs[@]}"
measure short "$report" --compare --html "$scratch/short.html" "$scratch/short.log" "${logs[0]}"
measure flicker "$report" --compare --html "$scratch/flicker.html" "$scratch/flicker.log" \
  "$scratch/short.log"
measure flicker_text "$report" "$scratch/flicker.log"
measure flicker_json "$report" --json "$scratch/flicker.log"
measure sha256sum sha256sum "${logs[@]}"
measure wc wc -l "${logs[@]}"

per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f M", n / (s > 0 ? s : 0.001) / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.001) }'; }
met() { awk -v v="$1" -v limit="$2" -v way="$3" 'BEGIN { print ((way == "min") ? (v >= limit) : (v < limit)) ? "yes" : "no" }'; }
cps() { awk -v n="$1" -v s="$2" 'BEGIN { print n / (s > 0 ? s : 0.001) }'; }

echo "machine: $(nproc) cores, $(uname -r); $(date -u '+%F %T UTC'); 3 logs of $per_log lines ($(du -h "${logs[2]}" | cut -f1) each), $reps repetitions, medians"
echo
echo "| figure | vakto-report | peer | ratio | target | met |"
echo "|---|---|---|---|---|---|"
echo "| lines per CPU second, one log, summary (text) | $(per_second $per_log "${cpu[plain]}") | | | >= 20 M | $(met "$(cps $per_log "${cpu[plain]}")" 20000000 min) |"
echo "| lines per CPU second, --compare, 3 logs | $(per_second $lines "${cpu[compare]}") | wc -l $(per_second $lines "${cpu[wc]}") | | >= 5 M | $(met "$(cps $lines "${cpu[compare]}")" 5000000 min) |"
echo "| lines per CPU second, --compare --html, 3 logs | $(per_second $lines "${cpu[html]}") ($(per_second $lines "${wall[html]}") per wall second) | sha256sum $(per_second $lines "${cpu[sha256sum]}") | $(ratio "${cpu[sha256sum]}" "${cpu[html]}") x sha256sum | >= 5 M | $(met "$(cps $lines "${cpu[html]}")" 5000000 min) |"
echo "| peak RSS, --compare --html, 3 x $per_log lines | ${rss[html]} KiB | sha256sum ${rss[sha256sum]} KiB | | < $((10240 + 3 * 2048)) KiB | $(met "${rss[html]}" $((10240 + 3 * 2048)) max) |"
echo "| peak RSS, --compare --html, 1000 + $per_log lines | ${rss[short]} KiB | | | < $((10240 + 2 * 2048)) KiB | $(met "${rss[short]}" $((10240 + 2 * 2048)) max) |"
echo "| peak RSS, --compare --html, 1 million lines every other one unanswered + 1000 | ${rss[flicker]} KiB | | | < $((10240 + 2 * 2048)) KiB | $(met "${rss[flicker]}" $((10240 + 2 * 2048)) max) |"
echo "| peak RSS, summary (text), 1 million lines every other one unanswered | ${rss[flicker_text]} KiB | | | < $((10240 + 2048)) KiB | $(met "${rss[flicker_text]}" $((10240 + 2048)) max) |"
echo "| peak RSS, --json, 1 million lines every other one unanswered | ${rss[flicker_json]} KiB | | | < $((10240 + 2048)) KiB | $(met "${rss[flicker_json]}" $((10240 + 2048)) max) |"
for html in report short flicker; do
  case $html in
    report) what="3 x $per_log lines" ;;
    short) what="1000 + $per_log lines" ;;
    flicker) what="1 million lines every other one unanswered + 1000" ;;
  esac
  size=$(stat -c %s "$scratch/$html.html")
  echo "| HTML size, $what | $size bytes | | | < 2000000 | $(met "$size" 2000000 max) |"
done
