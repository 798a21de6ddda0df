#!/usr/bin/env bash
# The Windows zip of one Windows build folder ($1): its files, the text files' CR LF line ends,
# and its vakto.exe pinging 127.0.0.1 under Wine.
source "$(dirname "$0")/lib.sh"
build=$1
date=$(release_date)

[[ -f $build/CMakeCache.txt ]] || skip "the zip of $build: that build does not exist"
cmake --build "$build" --target vakto vakto-report >/dev/null
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
kind=${name##*-}
zip=$scratch/$kind/$name.zip
(cd "$build" && cpack -G ZIP -B "$scratch/$kind" >"$scratch/cpack.out" 2>&1) ||
  fail "cpack -G ZIP in $build: $(cat "$scratch/cpack.out")"
[[ -f $zip ]] || {
  fail "no package $zip"
  finish
}
echo "unzip -l $(basename "$zip"):"
unzip -l "$zip" | tee "$scratch/zip.list"
expect_list zip.txt "$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort)" \
  "$name.zip holds vakto.exe, vakto-report.exe, their text manuals and LICENSE.txt"

unpacked=$scratch/$kind/unpacked
unzip -q "$zip" -d "$unpacked"
# Every line of the Windows manuals ends in CR LF, and the version and date are filled in.
for program in vakto vakto-report; do
  text_manual=$unpacked/$name/$program.txt
  if grep -q $'[^\r]$' "$text_manual" || grep -q '^$' "$text_manual" ||
    ! grep -qF "$program $VERSION ($date) - " "$text_manual"; then
    fail "$name/$program.txt: not CR LF throughout, or without its version and date"
  else
    ok "$name/$program.txt has CR LF line ends"
  fi
done
licence=$unpacked/$name/LICENSE.txt
if grep -qv $'\r$' "$licence" || ! tr -d '\r' <"$licence" | cmp -s - LICENSE; then
  fail "$name/LICENSE.txt: not the project's LICENSE with CR LF line ends"
else
  ok "$name/LICENSE.txt is the project's LICENSE with CR LF line ends"
fi
[[ $kind == win64 ]] && format='PE32\+ executable.*x86-64' || format='PE32 executable.*Intel 80386'
file "$unpacked/$name/vakto.exe" | grep -qE "$format" && ok "$name/vakto.exe is a $kind program" ||
  fail "$name/vakto.exe: $(file -b "$unpacked/$name/vakto.exe")"

# Either program runs here under Wine: the packed (stripped) one must still ping.
[[ $kind == win64 ]] && loader=/usr/lib/wine/wine64 || loader=/usr/lib/wine/wine
if [[ -x $loader ]] && $can_isolate; then
  status=0
  isolated "$elsewhere" env WINEDEBUG=-all WINEARCH="$kind" WINEPREFIX="$scratch/wine-$kind" \
    "$loader" "$unpacked/$name/vakto.exe" -n 1 -y 0 127.0.0.1 >"$scratch/out" 2>/dev/null ||
    status=$?
  # The Wine server outlives the run by a few seconds and writes into its prefix as it ends;
  # stopped now, it cannot race the removal of the scratch folder.
  WINEPREFIX=$scratch/wine-$kind /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX=$scratch/wine-$kind /usr/lib/wine/wineserver -w 2>/dev/null || true
  if ((status != 0)) || ! grep -qE "$reply_line" "$scratch/out"; then
    fail "$name/vakto.exe under Wine: status $status: $(cat "$scratch/out")"
  else
    ok "$name/vakto.exe from the zip pings 127.0.0.1 under Wine"
  fi
fi
finish
