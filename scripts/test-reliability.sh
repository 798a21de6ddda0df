#!/usr/bin/env bash
# Reliability checks beyond the ordinary suite (sanitizers, fuzzing, a long run, memcheck, a
# broken pipe under Wine, a smoke run of the benchmarks): the Linux build's CTest tests labelled
# reliability (tests/reliability). Needs root (namespaces, mounts).
#   FUZZ_SECONDS (60) bounds each fuzz target; LONG_RUN_REQUESTS (100000) the long run;
#   LINUX_BUILD (build/linux) is the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
linux_build=${LINUX_BUILD:-build/linux}
if [[ ! -x $linux_build/vakto ]]; then
  configure "$linux_build" -DVAKTO_WERROR=ON -DVAKTO_TESTS_REQUIRED=ON
  build "$linux_build"
fi
ctest --test-dir "$linux_build" --output-on-failure --no-tests=error -j2 -L reliability
