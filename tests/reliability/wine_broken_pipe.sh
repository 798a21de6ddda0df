#!/usr/bin/env bash
# A broken pipe under Wine: the write-failure cases of build/asan (fixture: asan_build.sh)
# pointed at build/win64/vakto.exe.
source "$SOURCE/tests/support/script_test.sh"
root=$SOURCE
if [[ -x build/win64/vakto.exe && -x /usr/lib/wine/wine64 ]]; then
  export WINEDEBUG=-all WINEPREFIX=$root/build/win64/wine-reliability
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    unshare -n sh -c "/usr/lib/wine/wine64 wineboot -i >/dev/null 2>&1; /usr/lib/wine/wineserver -w"
  fi
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  # The test moves itself into a namespace of its own, so the Wine server lives there too.
  VAKTO_LINE_END=crlf VAKTO_COMMAND="/usr/lib/wine/wine64 $root/build/win64/vakto.exe" \
    build/asan/write_failure_test --gtest_filter='*BrokenPipe*:*UnwritableOutput*'
  /usr/lib/wine/wineserver -k 2>/dev/null || true
else
  echo "no Windows build in build/win64 (ctest -L windows makes it)"
  exit 77
fi
