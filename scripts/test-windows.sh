#!/usr/bin/env bash
# Builds the 32-bit and 64-bit Windows executables with the mingw-w64 cross compilers, checks
# what they import, and runs each build's unit tests, the process tests and the write-failure
# tests under Wine: the 32-bit build with Wine's 32-bit loader in a 32-bit prefix, the 64-bit
# build with wine64. What it needs (the i386 architecture and wine32:i386 for the 32-bit loader
# among it) scripts/install-deps.sh installs. Needs root for its network namespaces.
#
# The process and write-failure tests are the Linux build's drivers (LINUX_BUILD, default
# build/linux) pointed at build/win*/vakto.exe. Every Wine process runs in a network namespace
# with only loopback up, beside a Wine server of its own that lives in the same namespace.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
root=$PWD

for bits in 32 64; do
  configure "build/win$bits" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-win$bits.cmake" \
    -DVAKTO_WERROR=ON -DVAKTO_TESTS_REQUIRED=ON
  build "build/win$bits"
done

# On a bare Windows only system DLLs are there; ICMP.DLL must be loaded by name, not imported.
check_imports() {
  local objdump=$1 exe=$2 dll bad=0
  echo "$exe imports:"
  while read -r dll; do
    echo "  $dll"
    case "${dll,,}" in
      kernel32.dll | wsock32.dll | msvcrt.dll) ;;
      *)
        echo "  ^ not allowed" >&2
        bad=1
        ;;
    esac
  done < <("$objdump" -p "$exe" | awk '/DLL Name:/ { print $3 }')
  return $bad
}
check_imports i686-w64-mingw32-objdump build/win32/vakto.exe
check_imports x86_64-w64-mingw32-objdump build/win64/vakto.exe

linux_build=${LINUX_BUILD:-build/linux}
if [[ ! -f $linux_build/CMakeCache.txt ]]; then
  configure "$linux_build" -DVAKTO_WERROR=ON -DVAKTO_TESTS_REQUIRED=ON
fi
build "$linux_build" --target process_test write_failure_test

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
    exit $status' sh "$wineserver" "${loader[$bits]}" "$root/build/win$bits/vakto.exe" "$@"
}

for bits in 32 64; do
  build=$root/build/win$bits
  echo "== win$bits: unit tests under ${loader[$bits]}"
  make_prefix "$build/wine-unit" "$bits"
  WINEPREFIX=$build/wine-unit with_wine_server "$bits" \
    ctest --test-dir "$build" --output-on-failure -j2

  # The drivers move themselves into namespaces of their own before they run the tool, and
  # start the Wine server there (VAKTO_WINESERVER): the ICMP service under it must send from
  # the namespace the tests watch.
  echo "== win$bits: process tests and write failures under ${loader[$bits]}"
  make_prefix "$build/wine-process" "$bits"
  export WINEPREFIX=$build/wine-process VAKTO_LINE_END=crlf VAKTO_WINESERVER=$wineserver \
    VAKTO_COMMAND="${loader[$bits]} $build/vakto.exe" \
    VAKTO_WINE_ICMP_INCOMPLETE="$build/icmp-incomplete/icmp.dll"
  "${isolate[@]}" "$linux_build/process_test"
  "${isolate[@]}" "$linux_build/write_failure_test"
  unset WINEPREFIX VAKTO_LINE_END VAKTO_WINESERVER VAKTO_COMMAND VAKTO_WINE_ICMP_INCOMPLETE
done
