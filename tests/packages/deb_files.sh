#!/usr/bin/env bash
# The unpacked Debian package (fixture: deb.sh): its copyright file, changelog and manual page,
# and its tool run from another folder.
source "$(dirname "$0")/lib.sh"
manual=$BUILD/doc/vakto.1

root=$WORK/root
doc=$root/usr/share/doc/vakto
# The copyright file is machine-readable (DEP-5) and carries LICENSE's text word for word.
licence_text=$(awk 'p { print; next } prev == "" && $0 == "License: Expat" { p = 1 }
  { prev = $0 }' "$doc/copyright" | sed 's/^ //; s/^\.$//')
if ! head -1 "$doc/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'; then
  fail "the copyright file is not in the DEP-5 format"
elif ! grep -qx 'Copyright: 2026 The vakto developers' "$doc/copyright"; then
  fail "the copyright file names other holders: $(grep '^Copyright:' "$doc/copyright")"
elif [[ $licence_text != "$(sed -n '/^Permission/,$p' LICENSE)" ]]; then
  fail "the copyright file's licence differs from LICENSE"
else
  ok "the copyright file is DEP-5 with LICENSE's text"
fi
if [[ $(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version) == "$VERSION" ]] &&
  cmp -s <(zcat "$doc/changelog.gz") doc/changelog && cmp -s <(zcat "$root/usr/share/man/man1/vakto.1.gz") "$manual"; then
  ok "the changelog and the manual page are compressed and whole"
else
  fail "the .deb's changelog.gz or vakto.1.gz differ from doc/changelog, $manual"
fi
$can_isolate || skip "running the unpacked .deb: no network namespace can be made here (not root)"
check_ping "$elsewhere" "$root/usr/bin/vakto" "the unpacked .deb's tool pings 127.0.0.1"
finish
