#!/usr/bin/env bash
# The fixture of the checks on an install tree: installs into $WORK/prefix, from a build
# configured for that prefix, and checks what it put there.
source "$(dirname "$0")/lib.sh"

# With the capability the tool loads its helper library only from the prefix its build was
# configured for, so the install is made, as whoever installs into a prefix makes it, from a
# build configured for that prefix.
prefix=$WORK/prefix
prefix_build=$WORK/prefix-build
rm -rf "$prefix"
cmake -S . -B "$prefix_build" -G Ninja -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_TESTING=OFF \
  -DVAKTO_WERROR=ON >/dev/null
cmake --build "$prefix_build" --target vakto icmp vakto-report >/dev/null
# What the install said, for the checks of the installed tool.
cmake --install "$prefix_build" >"$WORK/install.out"
expect_list install-tree.txt "$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)" \
  "cmake --install puts the tool, its library, manual page, completion and documents in place"
report_json=$(printf 'Failed to get response.\n' | "$prefix/bin/vakto-report" --json) || report_json=
[[ $report_json == *'"requests":1,'* ]] &&
  ok "the installed vakto-report reads a log" || fail "the installed vakto-report does not run"
grep -q '^-- vakto: .*cap_net_raw' "$WORK/install.out" ||
  fail "the install does not say what became of CAP_NET_RAW: $(cat "$WORK/install.out")"
finish
