#!/usr/bin/env bash
# The optimised Linux builds get Debian's hardening flags, and the packaged binaries (fixture:
# deb.sh) show them.
source "$(dirname "$0")/lib.sh"
root=$WORK/root

build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
build_type=${build_type:-RelWithDebInfo} # what CMakeLists.txt picks when none is given
if [[ $build_type != Release && $build_type != RelWithDebInfo ]]; then
  skip "$BUILD is a $build_type build, hardened are Release and RelWithDebInfo"
fi

# Every compiler command for the shipped sources carries the flags dpkg-buildflags gives for
# hardening, and those it leaves to the compiler's defaults on some releases.
# shellcheck disable=SC2207
wanted=($(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS))
wanted=($(printf '%s\n' "${wanted[@]}" -fstack-clash-protection -fcf-protection |
  grep -E '^-(D_FORTIFY_SOURCE|fstack-|fcf-|Werror=format-security|Wformat)' | sort -u))
# "file command" for each source under src/, from CMake's one-line "command" entries.
commands=$(sed -nE 's|^ *"command": "(.* -c ([^ ]*/src/[^ ]*))",?$|\2 \1|p' \
  "$BUILD/compile_commands.json" 2>&1) || true
[[ -n $commands ]] || fail "no compiler commands in $BUILD/compile_commands.json"
while read -r file command; do
  for flag in "${wanted[@]}" '-fPI[CE]'; do
    grep -qE -- "(^| )$flag( |$)" <<<"$command" || fail "$file is compiled without $flag"
  done
done <<<"$commands"
((failures > 0)) || ok "every source is compiled with ${wanted[*]} and -fPIC or -fPIE"

# Debian's own check of the binaries: PIE, stack protector, fortified calls, -z relro, -z now.
# Control-flow protection leaves no mark it can find (the compiler commands above show it);
# the helper library calls no function that fortifying would change.
hardening-check --nocfprotection "$root/usr/bin/vakto" "$root/usr/bin/vakto-report" ||
  fail "hardening-check on the programs"
hardening-check --nocfprotection --nofortify "$root/usr/lib/vakto/icmp.so" ||
  fail "hardening-check on the helper library"
# Which it does not look at: an executable stack.
for binary in usr/bin/vakto usr/bin/vakto-report usr/lib/vakto/icmp.so; do
  readelf -W -l "$root/$binary" >"$scratch/segments"
  grep -E 'GNU_STACK.* RWE ' "$scratch/segments" && fail "$binary has an executable stack"
done
finish
