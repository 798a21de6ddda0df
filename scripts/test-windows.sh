#!/usr/bin/env bash
# The 32-bit and 64-bit Windows builds, made with the mingw-w64 cross compilers, and their tests
# under Wine: the Linux build's CTest tests labelled windows (tests/windows). Needs root for
# the network namespaces; scripts/install-deps.sh installs what it needs.
#   LINUX_BUILD (build/linux) is the Linux build whose drivers run the process tests.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
linux_build=${LINUX_BUILD:-build/linux}
if [[ ! -f $linux_build/CMakeCache.txt ]]; then
  configure "$linux_build" -DVAKTO_WERROR=ON -DVAKTO_TESTS_REQUIRED=ON
fi
ctest --test-dir "$linux_build" --output-on-failure --no-tests=error -j2 -L windows
