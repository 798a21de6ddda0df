#!/usr/bin/env bash
# The unit, process and network tests of build/asan (fixture: asan_build.sh): any sanitizer
# report, from any process, fails the check.
source "$SOURCE/tests/support/script_test.sh"

# Reports of the tool's own runs would only show as a changed status or text in the tests;
# written to files, every one of them fails the step, whichever process made it.
reports=$scratch/sanitizer
mkdir -m 1777 "$reports"
ASAN_OPTIONS=log_path=$reports/asan:detect_leaks=1:abort_on_error=0 \
  UBSAN_OPTIONS=log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j2 -LE "package|windows|reliability"
if compgen -G "$reports/*" >/dev/null; then
  cat "$reports"/* >&2
  echo "sanitizer reports above" >&2
  exit 1
fi
