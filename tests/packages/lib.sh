# Shared by the package checks, each a CTest test of its own (tests/packages/CMakeLists.txt
# sets SOURCE, BUILD, WORK and VERSION). Every ping goes to 127.0.0.1 inside a network namespace
# of its own.
source "$SOURCE/tests/support/script_test.sh"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }
# Ends the test: failed when any check failed.
finish() { ((failures == 0)); }
# CTest's SKIP_RETURN_CODE: the check cannot be made here.
skip() {
  echo "SKIPPED: $*"
  exit 77
}

elsewhere=$scratch/elsewhere
mkdir -m 777 "$elsewhere"

can_isolate=true
unshare -n true 2>/dev/null || can_isolate=false

# Runs a command in a new network namespace with only the loopback up, from folder $1.
isolated() {
  local folder=$1
  shift
  (cd "$folder" && unshare -n sh -c 'ip link set lo up && exec "$@"' sh "$@")
}

# The same as a user without privileges, whom net.ipv4.ping_group_range does not admit (the
# sysctl belongs to the namespace, so the machine's own setting stays untouched).
isolated_unprivileged() {
  local folder=$1
  shift
  (cd "$folder" && unshare -n sh -c 'ip link set lo up &&
    echo "1 0" >/proc/sys/net/ipv4/ping_group_range &&
    exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' sh "$@")
}

# Windows lines end in CR LF.
reply_line='^Reply from 127\.0\.0\.1: byte=[0-9]+ time:[0-9]+ms TTL:[0-9]+ at [0-9]{4}/[0-9]{2}/[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}'$'\r''?$'

# Pings 127.0.0.1 twice with the binary $2 from folder $1 and checks the lines and the status.
check_ping() {
  local folder=$1 binary=$2 what=$3 status=0
  isolated "$folder" "$binary" -n 2 -y 0 -x ping.log 127.0.0.1 >"$scratch/out" 2>"$scratch/err" ||
    status=$?
  if ((status != 0)); then
    fail "$what: status $status: $(cat "$scratch/err")"
  elif [[ $(grep -cE "$reply_line" "$scratch/out") != 2 || $(wc -l <"$scratch/out") != 2 ]]; then
    fail "$what: expected two report lines, got: $(cat "$scratch/out")"
  elif ! cmp -s "$scratch/out" "$folder/ping.log"; then
    fail "$what: the log file in the working folder differs from standard output"
  else
    ok "$what"
  fi
  rm -f "$folder/ping.log"
}

# expect_list FILE ACTUAL WHAT: ACTUAL (one entry a line) must be FILE under expected/, with
# @NAME@ standing for $name where it appears.
expect_list() {
  local wanted
  wanted=$(sed "s|@NAME@|${name:-}|g" "$SOURCE/tests/packages/expected/$1")
  if [[ $2 == "$wanted" ]]; then
    ok "$3"
  else
    fail "$3: differs from tests/packages/expected/$1:"$'\n'"$(diff <(echo "$wanted") <(echo "$2"))"
  fi
}

# The release date of the manuals: the newest entry of doc/changelog.
release_date() { date -u -d "$(dpkg-parsechangelog -l doc/changelog -S Date)" +%F; }
