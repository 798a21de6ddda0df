#!/usr/bin/env bash
# lintian on the Debian package (fixture: deb.sh).
source "$(dirname "$0")/lib.sh"
deb=$(echo "$WORK"/package/vakto_*.deb)

# No error and no warning; the informational tags are shown too.
echo "lintian $(basename "$deb"):"
status=0
lintian --info --display-info --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>&1 ||
  status=$?
grep -v '^running with root privileges' "$scratch/lintian.out" || true
if ((status == 0)); then
  ok "lintian reports no error and no warning on the .deb"
else
  fail "lintian, status $status: $(grep -E '^[EW]:' "$scratch/lintian.out")"
fi
finish
