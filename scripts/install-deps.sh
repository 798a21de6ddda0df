#!/usr/bin/env bash
# Installs, with apt-get, every Debian package the builds and the tests need that is not
# installed yet, and adds the i386 architecture for Wine's 32-bit loader. The one step of the
# test suite that changes the machine; scripts/test.sh runs it first, the tests themselves never
# install anything. Needs root.
#   bash scripts/install-deps.sh [packages...]
# test.sh names, as arguments, what the Linux build and its ordinary tests need; the packages of
# the Windows builds, the package checks and the reliability checks are named here.
set -euo pipefail

# The Windows builds and their tests under Wine: the cross compilers, GoogleTest's sources,
# and Wine's 64-bit and 32-bit loaders.
packages=(googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
  binutils-mingw-w64-x86-64 wine wine64 wine32:i386)
# The package checks (hardening-check comes with devscripts, below).
packages+=(zip unzip groff-base man-db libcap2-bin dpkg-dev file lintian bash-completion binutils)
# The reliability checks: sanitizers and fuzzing, memcheck; hyperfine, fping, strace and time
# for bench/run.sh --smoke, stress-ng and python3 for bench/truth.sh --smoke.
packages+=(clang libclang-rt-14-dev valgrind hyperfine fping strace stress-ng python3 time)
packages+=("$@")

# Without the i386 architecture apt-get knows no wine32:i386; the package lists are updated
# below whenever anything is installed.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi

# install_missing [apt-get options] -- PACKAGE...: installs those not installed yet.
updated=false
install_missing() {
  local options=() missing=() package
  while [[ $1 != -- ]]; do
    options+=("$1")
    shift
  done
  shift
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  if ((${#missing[@]})); then
    $updated || apt-get update -qq
    updated=true
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${options[@]}" "${missing[@]}"
  fi
}
install_missing -- "${packages[@]}"
# Only hardening-check is wanted of devscripts, not the tools it recommends.
install_missing --no-install-recommends -- devscripts
