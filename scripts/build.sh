#!/usr/bin/env bash
# Configures and builds one build folder.
#   TOLLMARK_BUILD_DIR   the folder (default build/, the Release build that run.sh and demo.sh use)
#   TOLLMARK_BUILD_TYPE  the CMake build type (default Release)
#   TOLLMARK_TARGETS     the targets to build, separated by spaces (default: everything)
#   TOLLMARK_JOBS        parallel jobs (default: every core)
#   TOLLMARK_NO_TESTS    1: the folder has no tests and no benchmarks (run.sh, demo.sh: they need
#                        neither GoogleTest nor Google Benchmark)
# Arguments go to CMake (e.g. -DTOLLMARK_BUILD_BENCH=OFF). Warnings are errors in CI (CI=true) and
# not otherwise; the option is passed on every configure, so a CI build never leaves it switched on
# in a folder used later. A folder that is configured already as asked is not configured again
# (Ninja itself reconfigures when a CMakeLists changes), so an unchanged tree builds in a moment.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TOLLMARK_BUILD_DIR:-build}"
BUILD_TYPE="${TOLLMARK_BUILD_TYPE:-Release}"
WERROR=OFF
if [ "${CI:-}" = "true" ]; then WERROR=ON; fi
read -r -a TARGETS <<<"${TOLLMARK_TARGETS:-}"
TESTS=ON
PARTS=()
if [ "${TOLLMARK_NO_TESTS:-0}" = "1" ]; then TESTS=OFF; PARTS=(-DTOLLMARK_BUILD_TESTS=OFF -DTOLLMARK_BUILD_BENCH=OFF); fi

cached() {  # the value of a cached CMake variable of the build folder, "" when unknown
  sed -n "s/^$1:[A-Z]*=//p" "$BUILD_DIR/CMakeCache.txt" 2>/dev/null | head -n1
}
if [ $# -gt 0 ] || [ ! -f "$BUILD_DIR/build.ninja" ] || [ "$(cached CMAKE_BUILD_TYPE)" != "$BUILD_TYPE" ] ||
   [ "$(cached TOLLMARK_WERROR)" != "$WERROR" ] || [ "$(cached TOLLMARK_BUILD_TESTS)" != "$TESTS" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DTOLLMARK_WERROR="$WERROR" \
    -DTOLLMARK_BUILD_TESTS="$TESTS" "${PARTS[@]}" "$@" >/dev/null
fi
ninja -C "$BUILD_DIR" -j "${TOLLMARK_JOBS:-$(nproc)}" "${TARGETS[@]}"
