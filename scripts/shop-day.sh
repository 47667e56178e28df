#!/usr/bin/env bash
# A compressed shop day of the whole line (tools/shop-day): builds the program, the RIP stand-in and
# the tool (Release, in build/, as run.sh does) unless TOLLMARK_SHOP_DAY_SKIP_BUILD=1, then runs a
# day with the arguments given, for example:
#   scripts/shop-day.sh                       a three-minute day of a random seed (printed)
#   scripts/shop-day.sh --seed 42 --hours 8   a long day by hand
#   scripts/shop-day.sh --replay 42 --until 317
# TOLLMARK_BUILD_DIR names another build folder. Exits non-zero on a violation (it names the seed,
# the step, the operation and what was expected).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="${TOLLMARK_BUILD_DIR:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
if [ "${TOLLMARK_SHOP_DAY_SKIP_BUILD:-0}" != "1" ]; then
  scripts/install-deps.sh run
  TOLLMARK_NO_TESTS=1 TOLLMARK_BUILD_DIR="$BUILD" TOLLMARK_BUILD_TYPE=Release \
    TOLLMARK_TARGETS="tollmark fake-rip shop-day" scripts/build.sh
fi
exec "$BUILD/shop-day" "$@"
