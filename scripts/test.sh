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
# Only one build compiles at a time, but once the address-sanitizer build is done the
# thread-sanitizer build and then the fuzz build run beside the tests, which mostly wait on sockets,
# timers and child programs. Each step prints when it starts and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
DEFAULT_SANITIZE=0
if [ "${CI:-}" = "true" ]; then DEFAULT_SANITIZE=1; fi
SANITIZE_TESTS="${TOLLMARK_SANITIZE_TESTS:-$DEFAULT_SANITIZE}"
TSAN_TESTS="${TOLLMARK_TSAN_TESTS:-$DEFAULT_SANITIZE}"
FUZZ_TESTS="${TOLLMARK_FUZZ_TESTS:-$DEFAULT_SANITIZE}"
say() { printf '[test.sh %s, %d s in] %s\n' "$(date -u +%H:%M:%S)" "$SECONDS" "$*"; }

# The fuzzing packages only when the fuzz pass runs (in CI, or with TOLLMARK_FUZZ_TESTS=1).
if [ "$FUZZ_TESTS" = "1" ]; then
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

# The builds that run beside the tests, one after another in a process group of their own: each
# one's output and exit status are kept in files of $BESIDE_DIR (numbered in order) and printed
# when a pass waits for it; the chain stops at the first that fails, a failed step ends the run,
# and the builds beside it with it.
BESIDE_PID=""
BESIDE_DIR=""
BESIDE_NAMES=()
BESIDE_STEPS=()
beside_add() {  # beside_add NAME COMMAND...
  BESIDE_NAMES+=("$1")
  shift
  BESIDE_STEPS+=("$(printf '%q ' "$@")")
}
start_beside() {
  if [ -n "$BESIDE_DIR" ] || [ ${#BESIDE_STEPS[@]} -eq 0 ]; then return 0; fi
  BESIDE_DIR="$(mktemp -d)"
  local chain="" i
  for i in "${!BESIDE_STEPS[@]}"; do
    chain+="${BESIDE_STEPS[$i]} >$BESIDE_DIR/$i.log 2>&1; s=\$?; echo \$s >$BESIDE_DIR/$i.status; [ \$s -eq 0 ] || exit \$s; "
  done
  say "started beside the tests: $(IFS=,; echo "${BESIDE_NAMES[*]}" | sed 's/,/, then /g')"
  setsid bash -c "$chain" &
  BESIDE_PID=$!
}
finish_beside() {  # finish_beside NAME: waits for that build of the chain
  start_beside
  local i=0 status
  while [ "${BESIDE_NAMES[$i]}" != "$1" ]; do i=$((i + 1)); done
  while [ ! -f "$BESIDE_DIR/$i.status" ] && kill -0 "$BESIDE_PID" 2>/dev/null; do sleep 2; done
  status="$(cat "$BESIDE_DIR/$i.status" 2>/dev/null || echo 1)"
  cat "$BESIDE_DIR/$i.log" 2>/dev/null || true
  if [ "$status" != "0" ]; then
    say "$1: FAILED"
    exit 1
  fi
  say "$1: done"
}
trap 'if [ -n "$BESIDE_PID" ]; then kill -- -"$BESIDE_PID" 2>/dev/null || true; fi' EXIT

# A CI folder is built once, from nothing: there sixteen files of a folder compile as one (the
# shared headers are parsed half as often); elsewhere the default, which recompiles less after an edit.
UNITY=()
if [ "${CI:-}" = "true" ]; then UNITY=(-DTOLLMARK_UNITY_BATCH=16); fi
TSAN_DIR="${TOLLMARK_TSAN_DIR:-build-tsan}"
TSAN_BUILD=(env TOLLMARK_BUILD_DIR="$TSAN_DIR" TOLLMARK_BUILD_TYPE=RelWithDebInfo CI=false
  scripts/build.sh -DTOLLMARK_SANITIZE_THREAD=ON -DTOLLMARK_BUILD_BENCH=OFF "${UNITY[@]}")
FUZZ_BUILD=(env TOLLMARK_FUZZ_CMAKE_ARGS="${TOLLMARK_FUZZ_CMAKE_ARGS:-} ${UNITY[*]}" scripts/fuzz.sh)
if [ "$TSAN_TESTS" = "1" ]; then beside_add "thread-sanitizer build" "${TSAN_BUILD[@]}"; fi
if [ "$FUZZ_TESTS" = "1" ]; then beside_add "fuzz build" "${FUZZ_BUILD[@]}" --build-only; fi
if [ "${CI:-}" != "true" ]; then
  BUILD_DIR="${TOLLMARK_TEST_DIR:-build-test}"
  TOLLMARK_BUILD_DIR="$BUILD_DIR" TOLLMARK_BUILD_TYPE=RelWithDebInfo scripts/build.sh
  (cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600)
fi

if [ "$SANITIZE_TESTS" = "1" ]; then
  SANITIZE_DIR="${TOLLMARK_SANITIZE_DIR:-build-sanitize}"
  # In CI this is the build with warnings as errors, benchmarks included.
  say "address-sanitizer build"
  TOLLMARK_BUILD_DIR="$SANITIZE_DIR" TOLLMARK_BUILD_TYPE=Debug scripts/build.sh \
    -DTOLLMARK_SANITIZE=ON -DTOLLMARK_BUILD_BENCH="$([ "${CI:-}" = "true" ] && echo ON || echo OFF)" "${UNITY[@]}"
  start_beside
  # Child processes (the server in the end-to-end test) leave with _exit; leaks are checked in the
  # test programs themselves.
  say "address-sanitizer tests"
  (cd "$SANITIZE_DIR" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$(nproc)" --timeout 900)
  # In CI, the figures of the benchmarks of a LAN device's held forms and of slow settings saves.
  if [ "${CI:-}" = "true" ]; then
    say "benchmarks"
    scripts/ci-benchmarks.sh "$SANITIZE_DIR"
    # What the shop days still need is the program, the tool and the RIP stand-in with their
    # files: the test and benchmark programs and the object files (most of the folder) go now,
    # while the thread-sanitizer build beside fills its own folder.
    find "$SANITIZE_DIR/tests" -maxdepth 1 -type f -name 'test_*' -executable -delete
    find "$SANITIZE_DIR/bench" -maxdepth 1 -type f -executable -delete
    find "$SANITIZE_DIR" \( -name '*.o' -o -name '*.a' \) -delete
  fi
  # A short shop day (tools/shop-day) on this build's program, tool and RIP stand-in, so that it
  # needs no build of its own: a fixed seed and a random one, printed, a minute of steps each. The
  # sanitizers' own memory is allowed for above the program's budgets. Kills at random moments are left out:
  # where one lands depends on the machine's pace, not on the seed; the day's last restart, with
  # the line at rest, still checks what survives a kill.
  if [ "${TOLLMARK_SHOP_DAY:-1}" = "1" ]; then
    say "shop days"
    SHOP_DAY_SEED=$(( $(od -An -N4 -tu4 /dev/urandom) % 1000000000 ))
    echo "shop day: seeds 1 and $SHOP_DAY_SEED (replay one with scripts/shop-day.sh --replay SEED --until STEP)"
    for seed in 1 "$SHOP_DAY_SEED"; do
      TOLLMARK_SHOP_DAY_SKIP_BUILD=1 TOLLMARK_BUILD_DIR="$SANITIZE_DIR" ASAN_OPTIONS=detect_leaks=0 \
        scripts/shop-day.sh --seed "$seed" --minutes 1 --memory-allowance-mib 3072 --skip kill
    done
    # One day aimed at a bound only hours of whole days reach: designer uploads left open past the
    # program's bound of open uploads per device (its 429 at the bound, its starts served below).
    TOLLMARK_SHOP_DAY_SKIP_BUILD=1 TOLLMARK_BUILD_DIR="$SANITIZE_DIR" ASAN_OPTIONS=detect_leaks=0 \
      scripts/shop-day.sh --seed 2 --steps 150 --memory-allowance-mib 3072 --skip kill \
      --aim route-call=600 --routes api_designer_upload_start
  fi
  free_in_ci "$SANITIZE_DIR"
fi

# Thread sanitizer (data races, lock order): its own build in build-tsan/ (or $TOLLMARK_TSAN_DIR),
# since it cannot share one with the address sanitizer, and every test again. In CI, or with
# TOLLMARK_TSAN_TESTS=1. A report fails its test; tests/tsan.supp names the libraries' own. Thread
# leaks are not reported: the program's quit and exit paths end with _exit while threads are still
# alive or finished but not joined, by design (a quit never waits on a call stuck on a dead share).
if [ "$TSAN_TESTS" = "1" ]; then
  finish_beside "thread-sanitizer build"
  say "thread-sanitizer tests"
  TSAN_SUPPRESSIONS="$PWD/tests/tsan.supp"
  (cd "$TSAN_DIR" && TSAN_OPTIONS="second_deadlock_stack=1 report_thread_leaks=0 suppressions=$TSAN_SUPPRESSIONS" \
    ctest --output-on-failure -j "$(nproc)" --timeout 900)
  free_in_ci "$TSAN_DIR"
fi

if [ "$FUZZ_TESTS" = "1" ]; then
  finish_beside "fuzz build"
  say "fuzz pass"
  "${FUZZ_BUILD[@]}" "${TOLLMARK_FUZZ_SECONDS:-30}"
fi
say "all passed"
