#!/usr/bin/env bash
# vakto-report on made-up logs: lines per second on one core, peak RSS for 1 thousand and
# 30 million lines, the size of the SVG, and the OpenMetrics history against the text summary
# of the same log; beside it, in the same run, a one-pass awk
# summary of the same lines (the least a script could do) and wc -l (reading alone).
# Prints a Markdown table for bench/RESULTS.md. Sends nothing anywhere.
#   bash bench/report.sh           30 million lines, 3 repetitions
#   bash bench/report.sh --smoke   1 million lines, 1 repetition
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${LINUX_BUILD:-build/linux}
report=$root/$build/vakto-report

copies=30 reps=3
if [[ ${1:-} == --smoke ]]; then
  copies=1 reps=1
fi
for need in g++ awk /usr/bin/time "$report"; do
  command -v "$need" >/dev/null || { echo "missing: $need" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/vakto-report-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
g++ -O2 -o "$scratch/report_log" bench/report_log.cc
# A million lines, one every 30 seconds (347 days), read `copies` times over as one log: the
# same bytes from the page cache each time, so the disk does not set the pace.
"$scratch/report_log" 1000000 30 >"$scratch/million.log"
"$scratch/report_log" 1000 1 >"$scratch/thousand.log"
# The chart's worst case: every other request unanswered, so outages everywhere.
awk 'NR % 2 { print; next } { print "Failed to get response." }' "$scratch/million.log" \
  >"$scratch/flicker.log"
logs=()
for ((i = 0; i < copies; i++)); do logs+=("$scratch/million.log"); done
lines=$((copies * 1000000))
# The history needs time that goes on: one log of as many lines, one a second (347 days for
# 30 million), read as a whole for the OpenMetrics history and for the text summary beside it.
"$scratch/report_log" "$lines" 1 >"$scratch/year.log"

source "$root/bench/measure.sh"
cat "${logs[@]}" >/dev/null # into the page cache
measure report "$report" "${logs[@]}"
measure report_json "$report" --json "${logs[@]}"
measure report_svg "$report" --svg "$scratch/chart.svg" "${logs[@]}"
measure report_csv "$report" --csv /dev/null "${logs[@]}"
measure thousand "$report" --svg "$scratch/thousand.svg" "$scratch/thousand.log"
measure flicker "$report" --svg "$scratch/flicker.svg" "$scratch/flicker.log"
cat "$scratch/year.log" >/dev/null
measure year_text "$report" --tz UTC "$scratch/year.log"
# Each time into a new file: replacing the last time's 505 MB costs the kernel a second or
# more of freeing its pages, which is not the history's work.
before_each='rm -f "$scratch/history.om"' \
  measure year_om "$report" --tz UTC --openmetrics "$scratch/history.om" "$scratch/year.log"
# What writing those bytes to a new file costs by itself.
before_each='rm -f "$scratch/copy.om"' measure history_copy cp "$scratch/history.om" "$scratch/copy.om"
measure awk awk '/^Reply/ { n++; split($5, t, ":"); s += t[2] } /^Failed/ { f++ } END { print n, f, s / n }' "${logs[@]}"
measure wc wc -l "${logs[@]}"

per_second() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.1f M", n / (s > 0 ? s : 0.001) / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 0.001) }'; }
met() { awk -v v="$1" -v limit="$2" -v way="$3" 'BEGIN { print ((way == "min") ? (v >= limit) : (v < limit)) ? "yes" : "no" }'; }

echo "machine: $(nproc) cores, $(uname -r); $(date -u '+%F %T UTC'); $lines lines ($(du -h "$scratch/million.log" | cut -f1) x $copies), $reps repetitions, medians"
echo
echo "| figure | vakto-report | peer | ratio | target | met |"
echo "|---|---|---|---|---|---|"
for kind in report report_json report_svg report_csv; do
  case $kind in
    report) what="summary (text)" ;;
    report_json) what="summary, --json" ;;
    report_svg) what="summary and --svg" ;;
    report_csv) what="summary and --csv (to /dev/null)" ;;
  esac
  cps=$(awk -v n=$lines -v s="${cpu[$kind]}" 'BEGIN { print n / (s > 0 ? s : 0.001) }')
  echo "| lines per CPU second, $what | $(per_second $lines "${cpu[$kind]}") ($(per_second $lines "${wall[$kind]}") per wall second) | awk $(per_second $lines "${cpu[awk]}") | $(ratio "${cpu[awk]}" "${cpu[$kind]}") x awk | >= 5 M | $(met "$cps" 5000000 min) |"
done
echo "| reading alone: wc -l, lines per wall second | | $(per_second $lines "${wall[wc]}") | | | |"
echo "| peak RSS, $lines lines, --svg | ${rss[report_svg]} KiB | awk ${rss[awk]} KiB | | < 10240 KiB | $(met "${rss[report_svg]}" 10240 max) |"
echo "| peak RSS, $lines lines, --csv | ${rss[report_csv]} KiB | | | < 10240 KiB | $(met "${rss[report_csv]}" 10240 max) |"
echo "| peak RSS, 1000 lines, --svg | ${rss[thousand]} KiB | | | < 10240 KiB | $(met "${rss[thousand]}" 10240 max) |"
echo "| --openmetrics, $lines lines one a second ($(du -h "$scratch/year.log" | cut -f1)): CPU seconds | ${cpu[year_om]} s (${wall[year_om]} s wall; $(du -h "$scratch/history.om" | cut -f1), $(wc -l <"$scratch/history.om") lines) | text summary ${cpu[year_text]} s (${wall[year_text]} s wall) | $(ratio "${cpu[year_om]}" "${cpu[year_text]}") x text ($(ratio "${wall[year_om]}" "${wall[year_text]}") x in wall time) | <= 2 x text | $(met "$(ratio "${cpu[year_om]}" "${cpu[year_text]}")" 2.001 max) |"
echo "| the same history's bytes copied to a new file (cp): CPU seconds | | cp ${cpu[history_copy]} s (${wall[history_copy]} s wall) | | | |"
echo "| peak RSS, --openmetrics, $lines lines | ${rss[year_om]} KiB | text summary ${rss[year_text]} KiB | | | |"
for svg in chart thousand flicker; do
  case $svg in
    chart) what="$lines lines over 347 days" ;;
    thousand) what="1000 lines" ;;
    flicker) what="1 million lines, every other one unanswered" ;;
  esac
  size=$(stat -c %s "$scratch/$svg.svg")
  echo "| SVG size, $what | $size bytes | | | < 1000000 | $(met "$size" 1000000 max) |"
done
