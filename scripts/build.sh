#!/usr/bin/env bash
# Configures and builds into build/ (or $TOLLMARK_BUILD_DIR) with every core.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TOLLMARK_BUILD_DIR:-build}"
BUILD_TYPE="${TOLLMARK_BUILD_TYPE:-RelWithDebInfo}"
EXTRA=()
if [ "${CI:-}" = "true" ]; then EXTRA+=(-DTOLLMARK_WERROR=ON); fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" "${EXTRA[@]}" "$@" >/dev/null
ninja -C "$BUILD_DIR" -j "$(nproc)"
