#!/usr/bin/env bash
# The source tarball: one folder, vakto-VERSION/, holding the tree as checked in; the tool
# builds from it.
source "$(dirname "$0")/lib.sh"

# One folder, vakto-VERSION/, holding the tree as checked in; the tool builds from it.
(cd "$BUILD" && cpack --config CPackSourceConfig.cmake -B "$scratch/source" \
  >"$scratch/cpack.out" 2>&1) || fail "package_source: $(cat "$scratch/cpack.out")"
tarball=$scratch/source/vakto-$VERSION.tar.gz
if [[ ! -f $tarball ]]; then
  fail "no source tarball $tarball: $(ls "$scratch/source")"
else
  failures_before=$failures
  echo "tar tzf $(basename "$tarball") (top):"
  tar tzf "$tarball" >"$scratch/source.list"
  # sed reads to the end: head would leave sort writing into a closed pipe (SIGPIPE).
  sort "$scratch/source.list" | sed -n 1,20p
  grep -v "^vakto-$VERSION/" "$scratch/source.list" && fail "the tarball has entries outside vakto-$VERSION/"
  grep -E "^vakto-$VERSION/(build[^/]*/|(.*/)?\.git(/|$))" "$scratch/source.list" &&
    fail "the tarball holds build folders or git data"
  if [[ -e .git ]] && command -v git >/dev/null; then
    missing=$(git ls-files | sed "s|^|vakto-$VERSION/|" | grep -vxFf "$scratch/source.list" || true)
    [[ -z $missing ]] || fail "the tarball lacks checked-in files: $missing"
  fi
  tar xzf "$tarball" -C "$scratch/source"
  source_build=$scratch/source/build
  if ! cmake -S "$scratch/source/vakto-$VERSION" -B "$source_build" -G Ninja -DBUILD_TESTING=OFF \
    >"$scratch/source.out" 2>&1 ||
    ! cmake --build "$source_build" --target vakto icmp >>"$scratch/source.out" 2>&1; then
    fail "building from the source tarball: $(tail -20 "$scratch/source.out")"
  elif $can_isolate; then
    check_ping "$elsewhere" "$source_build/vakto" "the tool built from the source tarball pings 127.0.0.1"
  fi
  ((failures > failures_before)) || ok "the source tarball unpacks into vakto-$VERSION/ and builds"
fi
finish
