#!/usr/bin/env bash
# One fuzz target (fixture: fuzz_build.sh) for a bounded time, FUZZ_SECONDS (60):
#   fuzz.sh TARGET
source "$SOURCE/tests/support/script_test.sh"
root=$SOURCE
target=$1
fuzz_seconds=${FUZZ_SECONDS:-60}
work=$scratch/fuzz-$target
mkdir -p "$work/corpus"
# New inputs go to a scratch corpus; the committed one is only read.
if ! build/fuzz/$target -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$root/fuzz/corpus/$target" \
  >"$work/log" 2>&1; then
  tail -60 "$work/log" >&2
  echo "$target failed; the input is in $work (kept: see above)" >&2
  exit 1
fi
grep -E '^stat::number_of_executed_units|^Done' "$work/log" || true
