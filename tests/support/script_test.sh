# Sourced by the bash tests CTest runs (tests/packages, tests/reliability). CMake sets SOURCE (the
# source tree), BUILD (the Linux build), WORK (where the group's fixtures keep what they make)
# and, for a script that serves several tests, SCRATCH_SUFFIX. The test runs from the source
# tree, with a scratch folder of its own, $scratch, made anew and readable by every user (some
# checks run as nobody).
set -euo pipefail
cd "$SOURCE"
scratch=$WORK/$(basename "$0" .sh)${SCRATCH_SUFFIX:-}
rm -rf "$scratch"
mkdir -p "$scratch"
chmod 755 "$WORK" "$scratch"
