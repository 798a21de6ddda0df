#!/usr/bin/env bash
# The fixture of the checks on the Debian package: makes it in $WORK/package, checks its files,
# control fields and maintainer scripts, and unpacks it into $WORK/root.
source "$(dirname "$0")/lib.sh"

arch=$(dpkg --print-architecture)
rm -rf "$WORK/package" "$WORK/root"
deb=$WORK/package/vakto_${VERSION}_${arch}.deb
(cd "$BUILD" && cpack -G DEB -B "$WORK/package" >"$scratch/cpack.out" 2>&1) ||
  fail "cpack -G DEB: $(cat "$scratch/cpack.out")"
if [[ ! -f $deb ]]; then
  fail "no package $deb: $(ls "$WORK/package")"
else
  echo "dpkg-deb -c $(basename "$deb"):"
  dpkg-deb -c "$deb" | tee "$scratch/deb.list"
  expect_list deb.txt "$(awk '$1 !~ /^d/ {print $1, $2, $6}' "$scratch/deb.list" | LC_ALL=C sort -k3)" \
    "the .deb holds the tools, the library and documents"

  echo "dpkg-deb -I $(basename "$deb"):"
  dpkg-deb -I "$deb" | tee "$scratch/deb.info"
  for field in "Package: vakto" "Version: $VERSION" "Architecture: $arch" "Section: net" \
    "Priority: optional" "Multi-Arch: foreign"; do
    grep -qx " $field" "$scratch/deb.info" || fail "the .deb's control lacks \"$field\""
  done
  grep -qE '^ Depends: (.*, )?libc6 \(>= [0-9.]+\)(, |$)' "$scratch/deb.info" ||
    fail "the .deb declares no dependency on the C library"
  grep -qE '^ Depends: (.*, )?libcap2-bin(, |$)' "$scratch/deb.info" ||
    fail "the .deb does not depend on libcap2-bin, whose setcap its postinst runs"
  grep -qE '^ (Recommends|Homepage):' "$scratch/deb.info" &&
    fail "the .deb has a Recommends or Homepage field"
  grep -qE '^ Maintainer: .+' "$scratch/deb.info" || fail "the .deb names no maintainer"
  # Nothing to do on removal: the library is loaded by name, never linked, so no ldconfig.
  dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$scratch/control.list"
  grep -E ' \./(postrm|prerm|preinst|triggers)$' "$scratch/control.list" &&
    fail "the .deb has maintainer scripts or triggers beyond its postinst"
  dpkg-deb -I "$deb" postinst >"$scratch/postinst" || fail "the .deb has no postinst"
  grep -q 'setcap cap_net_raw+ep /usr/bin/vakto' "$scratch/postinst" ||
    fail "the postinst does not give the capability"
  sh -n "$scratch/postinst" || fail "the postinst is not a valid shell script"
  grep -qE '^-rwxr-xr-x .* \./postinst$' "$scratch/control.list" || fail "the postinst is not executable"
  ok "the .deb's control fields and postinst"

  # Unpacked for the checks of its files.
  dpkg -x "$deb" "$WORK/root"
fi
finish
