#!/usr/bin/env bash
# The Windows builds' tests under Wine, each in a network namespace of its own with only
# loopback up, beside a Wine server of its own that lives in the same namespace: the 32-bit
# build with Wine's 32-bit loader in a 32-bit prefix, the 64-bit build with wine64.
#   wine.sh unit WINDOWS_BUILD       the build's own tests (its ctest: unit tests, imports)
#   wine.sh process WINDOWS_BUILD LINUX_BUILD
#                                    the Linux build's process and write-failure tests pointed
#                                    at the build's vakto.exe
# Run by CTest (label windows); needs root for the namespaces.
set -euo pipefail
what=$1 build=$2 linux_build=${3:-}
bits=${build##*/win}
[[ $bits == 32 || $bits == 64 ]] || {
  echo "not a Windows build folder (build/win32 or build/win64): $build" >&2
  exit 2
}

if (($(id -u) == 0)); then
  isolate=(unshare -n)
else
  isolate=(unshare -rn)
fi
export WINEDEBUG=-all
wineserver=/usr/lib/wine/wineserver
declare -A loader=([32]=/usr/lib/wine/wine [64]=/usr/lib/wine/wine64)
prefixes=()

stop_wine() {
  local prefix
  for prefix in "${prefixes[@]}"; do
    WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  done
}
trap stop_wine EXIT

# make_prefix PREFIX BITS: a prefix is made once per build folder, 32-bit for the 32-bit build,
# inside a namespace whose server ends with it; one of the wrong kind (from an older checkout,
# when the 32-bit build did not run) is made anew.
make_prefix() {
  local prefix=$1 bits=$2
  prefixes+=("$prefix")
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  if ! grep -qx "#arch=win$bits" "$prefix/system.reg" 2>/dev/null; then
    rm -rf "$prefix"
    WINEARCH=win$bits WINEPREFIX=$prefix "${isolate[@]}" \
      sh -c "'${loader[$bits]}' wineboot -i >/dev/null 2>&1; '$wineserver' -w"
  fi
}

# with_wine_server BITS COMMAND...: runs COMMAND in a network namespace of its own with only
# loopback up, beside a persistent Wine server for WINEPREFIX in the same namespace. A run that
# starts a server itself also starts Wine's system processes, which keep that run's standard
# handles until they end; a first run with nothing to hold starts them here instead.
with_wine_server() {
  local bits=$1
  shift
  "${isolate[@]}" bash -c '
    wineserver=$1 loader=$2 exe=$3
    shift 3
    ip link set lo up || exit 1
    "$wineserver" -p </dev/null >/dev/null 2>&1 || exit 1
    "$loader" "$exe" </dev/null >/dev/null 2>&1
    status=0
    "$@" || status=$?
    "$wineserver" -k
    exit $status' sh "$wineserver" "${loader[$bits]}" "$build/vakto.exe" "$@"
}

if [[ $what == unit ]]; then
  make_prefix "$build/wine-unit" "$bits"
  WINEPREFIX=$build/wine-unit with_wine_server "$bits" \
    ctest --test-dir "$build" --output-on-failure -j2
else
  # The drivers move themselves into namespaces of their own before they run the tool, and
  # start the Wine server there (VAKTO_WINESERVER): the ICMP service under it must send from
  # the namespace the tests watch.
  make_prefix "$build/wine-process" "$bits"
  export WINEPREFIX=$build/wine-process VAKTO_LINE_END=crlf VAKTO_WINESERVER=$wineserver \
    VAKTO_COMMAND="${loader[$bits]} $build/vakto.exe" \
    VAKTO_WINE_ICMP_INCOMPLETE="$build/icmp-incomplete/icmp.dll"
  "${isolate[@]}" "$linux_build/process_test"
  "${isolate[@]}" "$linux_build/write_failure_test"
fi
