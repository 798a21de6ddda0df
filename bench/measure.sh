# Shared by the report benchmarks; sourced after $scratch and $reps are set.

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME COMMAND...: runs it $reps times; keeps median wall seconds, CPU seconds, KiB.
# $before_each, where set, is run before each time, untimed.
declare -A wall cpu rss
measure() {
  local name=$1 rep
  shift
  for ((rep = 0; rep < reps; rep++)); do
    if [[ -n ${before_each:-} ]]; then eval "$before_each"; fi
    /usr/bin/time -f '%e %U %S %M' -o "$scratch/time" "$@" >/dev/null 2>"$scratch/err" || {
      echo "$name failed: $(cat "$scratch/err")" >&2
      exit 1
    }
    cat "$scratch/time"
  done >"$scratch/$name.times"
  wall[$name]=$(awk '{ print $1 }' "$scratch/$name.times" | median)
  cpu[$name]=$(awk '{ print $2 + $3 }' "$scratch/$name.times" | median)
  rss[$name]=$(awk '{ print $4 }' "$scratch/$name.times" | median)
}
