#!/usr/bin/env bash
# Installs what is missing, builds everything (RelWithDebInfo) into build-test/ (or
# $TOLLMARK_TEST_DIR), and runs every test through CTest.
# In CI (CI=true, as .ci/run calls it) the plain build is left out and its work is done by the
# sanitizer builds instead, to keep CI short: everything, benchmarks included, is built with warnings
# as errors and the address and undefined-behaviour sanitizers into build-sanitize/ (or
# $TOLLMARK_SANITIZE_DIR) and every test runs there; then again with the thread sanitizer
# (build-tsan/), after a short shop day on the sanitizer build (TOLLMARK_SHOP_DAY=0 leaves it out);
# then every fuzz target runs for 30 s over its seeds (scripts/fuzz.sh). Outside CI,
# TOLLMARK_SANITIZE_TESTS=1, TOLLMARK_TSAN_TESTS=1 and TOLLMARK_FUZZ_TESTS=1 add those passes.
# Each purpose has its own folder, so switching between run.sh and test.sh rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
# The fuzzing packages only when the fuzz pass runs (in CI, or with TOLLMARK_FUZZ_TESTS=1).
if [ "${TOLLMARK_FUZZ_TESTS:-$([ "${CI:-}" = "true" ] && echo 1 || echo 0)}" = "1" ]; then
  scripts/install-deps.sh test fuzz
else
  scripts/install-deps.sh test
fi

# A CI machine's disk is small and every build folder holds a whole program per test: in CI a
# sanitizer build folder is removed as soon as its tests have passed (a fresh clone builds it anew
# anyway), so that two never lie on the disk at once.
free_in_ci() {
  if [ "${CI:-}" = "true" ]; then rm -rf "$1"; fi
}
if [ "${CI:-}" != "true" ]; then
  BUILD_DIR="${TOLLMARK_TEST_DIR:-build-test}"
  TOLLMARK_BUILD_DIR="$BUILD_DIR" TOLLMARK_BUILD_TYPE=RelWithDebInfo scripts/build.sh
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
fi

DEFAULT_SANITIZE=0
if [ "${CI:-}" = "true" ]; then DEFAULT_SANITIZE=1; fi
if [ "${TOLLMARK_SANITIZE_TESTS:-$DEFAULT_SANITIZE}" = "1" ]; then
  SANITIZE_DIR="${TOLLMARK_SANITIZE_DIR:-build-sanitize}"
  # In CI this is the build with warnings as errors, benchmarks included.
  TOLLMARK_BUILD_DIR="$SANITIZE_DIR" TOLLMARK_BUILD_TYPE=Debug scripts/build.sh \
    -DTOLLMARK_SANITIZE=ON -DTOLLMARK_BUILD_BENCH="$([ "${CI:-}" = "true" ] && echo ON || echo OFF)"
  # Child processes (the server in the end-to-end test) leave with _exit; leaks are checked in the
  # test programs themselves.
  (cd "$SANITIZE_DIR" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$(nproc)" --timeout 900)
  # A short shop day (tools/shop-day) on this build's program, tool and RIP stand-in, so that it
  # needs no build of its own: a fixed seed and a random one, printed, a minute of steps each. The
  # sanitizers' own memory is allowed for above the program's budgets. Kills at random moments are left out:
  # where one lands depends on the machine's pace, not on the seed; the day's last restart, with
  # the line at rest, still checks what survives a kill.
  if [ "${TOLLMARK_SHOP_DAY:-1}" = "1" ]; then
    SHOP_DAY_SEED=$(( $(od -An -N4 -tu4 /dev/urandom) % 1000000000 ))
    echo "shop day: seeds 1 and $SHOP_DAY_SEED (replay one with scripts/shop-day.sh --replay SEED --until STEP)"
    for seed in 1 "$SHOP_DAY_SEED"; do
      TOLLMARK_SHOP_DAY_SKIP_BUILD=1 TOLLMARK_BUILD_DIR="$SANITIZE_DIR" ASAN_OPTIONS=detect_leaks=0 \
        scripts/shop-day.sh --seed "$seed" --minutes 1 --memory-allowance-mib 3072 --skip kill
    done
  fi
  free_in_ci "$SANITIZE_DIR"
fi

# Thread sanitizer (data races, lock order): its own build in build-tsan/ (or $TOLLMARK_TSAN_DIR),
# since it cannot share one with the address sanitizer, and every test again. In CI, or with
# TOLLMARK_TSAN_TESTS=1. A report fails its test; tests/tsan.supp names the libraries' own. Thread
# leaks are not reported: the program's quit and exit paths end with _exit while threads are still
# alive or finished but not joined, by design (a quit never waits on a call stuck on a dead share).
if [ "${TOLLMARK_TSAN_TESTS:-$([ "${CI:-}" = "true" ] && echo 1 || echo 0)}" = "1" ]; then
  TSAN_DIR="${TOLLMARK_TSAN_DIR:-build-tsan}"
  TOLLMARK_BUILD_DIR="$TSAN_DIR" TOLLMARK_BUILD_TYPE=RelWithDebInfo CI=false scripts/build.sh -DTOLLMARK_SANITIZE_THREAD=ON -DTOLLMARK_BUILD_BENCH=OFF
  TSAN_SUPPRESSIONS="$PWD/tests/tsan.supp"
  (cd "$TSAN_DIR" && TSAN_OPTIONS="second_deadlock_stack=1 report_thread_leaks=0 suppressions=$TSAN_SUPPRESSIONS" \
    ctest --output-on-failure -j "$(nproc)" --timeout 900)
  free_in_ci "$TSAN_DIR"
fi

if [ "${TOLLMARK_FUZZ_TESTS:-$DEFAULT_SANITIZE}" = "1" ]; then
  scripts/fuzz.sh "${TOLLMARK_FUZZ_SECONDS:-30}"
fi
