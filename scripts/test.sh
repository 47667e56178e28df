#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest. Then, in CI (or with
# TOLLMARK_SANITIZE_TESTS=1), builds again with the address and undefined-behaviour sanitizers into
# build-sanitize/ (or $TOLLMARK_SANITIZE_DIR) and runs every test there too; and, in CI (or with
# TOLLMARK_FUZZ_TESTS=1), runs every fuzz target for 30 s over its seeds (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
BUILD_DIR="${TOLLMARK_BUILD_DIR:-build}"
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)" --timeout 600)

DEFAULT_SANITIZE=0
if [ "${CI:-}" = "true" ]; then DEFAULT_SANITIZE=1; fi
if [ "${TOLLMARK_SANITIZE_TESTS:-$DEFAULT_SANITIZE}" = "1" ]; then
  SANITIZE_DIR="${TOLLMARK_SANITIZE_DIR:-build-sanitize}"
  TOLLMARK_BUILD_DIR="$SANITIZE_DIR" TOLLMARK_BUILD_TYPE=Debug CI=false scripts/build.sh \
    -DTOLLMARK_SANITIZE=ON -DTOLLMARK_BUILD_BENCH=OFF
  # Child processes (the server in the end-to-end test) leave with _exit; leaks are checked in the
  # test programs themselves.
  (cd "$SANITIZE_DIR" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j "$(nproc)" --timeout 900)
fi

if [ "${TOLLMARK_FUZZ_TESTS:-$DEFAULT_SANITIZE}" = "1" ]; then
  scripts/fuzz.sh "${TOLLMARK_FUZZ_SECONDS:-30}"
fi
