#!/usr/bin/env bash
# Configures (once) and builds one Windows build folder, build/win32 or build/win64, with the
# matching mingw-w64 toolchain, and the Linux build's drivers that its process tests run.
#   build.sh SOURCE WINDOWS_BUILD LINUX_BUILD
set -euo pipefail
source=$1 build=$2 linux_build=$3
kind=${build##*/}
generator=()
[[ -f $build/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S "$source" -B "$build" "${generator[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchain-$kind.cmake" -DVAKTO_WERROR=ON \
  -DVAKTO_TESTS_REQUIRED=ON
cmake --build "$build" --parallel "$(nproc)"
cmake --build "$linux_build" --target process_test write_failure_test
