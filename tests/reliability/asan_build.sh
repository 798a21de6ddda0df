#!/usr/bin/env bash
# The fixture of the sanitizer checks: build/asan, every target built with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer.
source "$SOURCE/tests/support/script_test.sh"
source scripts/lib.sh
CC=clang CXX=clang++ configure build/asan -DVAKTO_SANITIZE=ON -DVAKTO_WERROR=ON \
  -DVAKTO_TESTS_REQUIRED=ON >/dev/null
build build/asan
