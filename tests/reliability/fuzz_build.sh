#!/usr/bin/env bash
# The fixture of the fuzz checks: the libFuzzer targets in build/fuzz, built with clang.
source "$SOURCE/tests/support/script_test.sh"
generator=()
[[ -f build/fuzz/CMakeCache.txt ]] || generator=(-G Ninja)
cmake -S fuzz -B build/fuzz "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
source scripts/lib.sh
build build/fuzz
