#!/usr/bin/env bash
# Installs what is missing, builds Release and starts the server on port 5111 with its program
# folder in build/ (or $QUARVEL_BASE_DIR). Extra arguments go to the server (e.g. --no-browser).
set -euo pipefail
cd "$(dirname "$0")/.."
TOLLMARK_WITH_BROWSER=0 scripts/install-deps.sh
TOLLMARK_BUILD_TYPE=Release TOLLMARK_BUILD_DIR=build scripts/build.sh
export QUARVEL_BASE_DIR="${QUARVEL_BASE_DIR:-$PWD/build}"
exec build/tollmark "$@"
