#!/usr/bin/env bash
# A short smoke run of the benchmarks.
source "$SOURCE/tests/support/script_test.sh"
bash bench/run.sh --smoke
bash bench/truth.sh --smoke
