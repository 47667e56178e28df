#!/usr/bin/env bash
# Installs what is missing, builds the server in Release into build/ (only the program and what it
# needs at run time: front-end files and the seed store; no tests) and starts it on port 5111, with
# its program folder in build/ (or $QUARVEL_BASE_DIR). On an unchanged tree nothing is rebuilt.
# Extra arguments go to the server (e.g. --no-browser --port 5200).
set -euo pipefail
cd "$(dirname "$0")/.."
TOLLMARK_WITH_BROWSER=0 scripts/install-deps.sh
TOLLMARK_BUILD_TYPE=Release TOLLMARK_BUILD_DIR=build TOLLMARK_TARGETS=tollmark scripts/build.sh
export QUARVEL_BASE_DIR="${QUARVEL_BASE_DIR:-$PWD/build}"
exec build/tollmark "$@"
