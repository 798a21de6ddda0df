#!/usr/bin/env bash
# valgrind memcheck on every exit path of the tool: no leak, no open descriptor, no error.
source "$SOURCE/tests/support/script_test.sh"
linux_build=$BUILD
copy_missing=$scratch/missing && mkdir -p "$copy_missing" && cp "$linux_build/vakto" "$copy_missing/"
copy_incomplete=$scratch/incomplete && mkdir -p "$copy_incomplete" &&
  cp "$linux_build/vakto" "$copy_incomplete/" &&
  cp "$linux_build/tests/process/icmp_incomplete.so" "$copy_incomplete/icmp.so"
mkdir -m 1777 "$scratch/memcheck"  # the unprivileged run writes its report here too
chmod -R a+rX "$scratch"
unshare -n bash -s "$linux_build/vakto" "$copy_missing/vakto" "$copy_incomplete/vakto" \
  "$scratch" <<'MEMCHECK'
set -euo pipefail
tool=$1 missing=$2 incomplete=$3 scratch=$4
ip link set lo up
failed=0
# The report without what --track-fds says of descriptors the shell handed down; every other
# descriptor still open at exit (a leak, with the stack that opened it) stays in.
leaks_of() {
  awk '/^==[0-9]+== FILE DESCRIPTORS: / || /^==[0-9]+== *$/ { next }
    /^==[0-9]+== Open / { open = $0; next }
    open != "" { if ($0 ~ /<inherited from parent>/) { open = ""; next } print open; open = "" }
    { print }
    END { if (open != "") print open }' "$1"
}
# check STATUS NAME [RUNNER...]: runs tool_run under memcheck (behind RUNNER, if any), wants
# STATUS back and a clean report.
check() {
  local want=$1 name=$2
  shift 2
  local log=$scratch/memcheck/$name.log status=0
  "$@" valgrind --quiet --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --track-fds=yes \
    --log-file="$log" "${tool_run[@]}" >/dev/null 2>&1 || status=$?
  if ((status != want)) || [[ -n $(leaks_of "$log") ]]; then
    echo "memcheck $name: status $status (want $want)" >&2
    cat "$log" >&2
    failed=1
  else
    echo "memcheck $name: status $status, clean"
  fi
}
tool_run=("$tool" -n 300 -y 0 127.0.0.1); check 0 success
tool_run=("$tool" -n 100 -y 0 -l 0 -x "$scratch/memcheck.log" localhost); check 0 success-log
tool_run=("$tool" -q 127.0.0.1); check 1 argument-error
tool_run=("$tool" -l 70000 127.0.0.1); check 1 range-error
tool_run=("$missing" -n 1 -y 0 127.0.0.1); check 2 no-library
tool_run=("$tool" -n 1 -y 0 name.invalid); check 3 no-address
tool_run=("$incomplete" -n 1 -y 0 127.0.0.1); check 4 no-entry-point
# An unprivileged user for whom neither kind of ICMP socket opens.
sysctl -qw net.ipv4.ping_group_range="1 0"
tool_run=("$tool" -n 1 -y 0 127.0.0.1)
check 5 no-service setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all
exit $failed
MEMCHECK
