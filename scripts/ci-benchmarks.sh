#!/usr/bin/env bash
# The benchmarks CI runs on the build it makes with benchmarks (the address-sanitizer build, given
# as the argument), their figures printed in the log: what a LAN device's forms of many named
# parts make the server hold and how much of it goes back while this PC calls (lan_held_bodies),
# and this PC's ping while the settings are saved to a disk that takes 500 ms a sync
# (settings_save). About 80 s together. Their figures are printed, not judged: under the sanitizer
# the resident sizes include its shadow memory and red zones, and the times its checks. The
# sanitizer keeps no freed memory aside and gives freed pages back every 500 ms here, as the
# program's allocator does, so that the memory figures follow the program's. A benchmark that
# cannot run (no Google Benchmark, no network namespaces) says so and is left out.
set -euo pipefail
BUILD_DIR="${1:?usage: scripts/ci-benchmarks.sh BUILD_DIR}"
BENCH_OPTIONS="detect_leaks=1:quarantine_size_mb=0:allocator_release_to_os_interval_ms=500"
run() {
  local bench="$BUILD_DIR/bench/$1"
  shift
  if [ ! -x "$bench" ]; then
    echo "benchmark $bench: not built, left out"
    return
  fi
  echo "benchmark $(basename "$bench") $*"
  # From the build folder, where the program's front-end files are.
  (cd "$BUILD_DIR" && ASAN_OPTIONS="$BENCH_OPTIONS" timeout 600 "bench/$(basename "$bench")" "$@")
}
echo "benchmarks on the sanitizer build (figures, not judged: the sanitizer's own memory and checks are in them)"
run lan_held_bodies --benchmark_filter='^BM_HeldFormsOfNamedParts/'
run settings_save --benchmark_filter='^BM_PingDuringSlowSettingsSaves/'
