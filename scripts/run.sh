#!/usr/bin/env bash
# Installs what is missing of the run set (scripts/install-deps.sh run: no test, benchmark or fuzzing
# packages), builds the server in Release into build/ (only the program and what it needs at run
# time: front-end files and the seed store; the tests and benchmarks are left out of the folder) and
# starts it on port 5111, with
# its program folder in build/ (or $QUARVEL_BASE_DIR). On an unchanged tree nothing is rebuilt.
# Extra arguments go to the server (e.g. --no-browser --port 5200).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# TOLLMARK_DEPS_LIST=1: the packages this run would install, one a line, and nothing else is done.
if [ "${TOLLMARK_DEPS_LIST:-0}" = "1" ]; then exit 0; fi
TOLLMARK_NO_TESTS=1 TOLLMARK_BUILD_TYPE=Release TOLLMARK_BUILD_DIR=build TOLLMARK_TARGETS=tollmark scripts/build.sh
export QUARVEL_BASE_DIR="${QUARVEL_BASE_DIR:-$PWD/build}"
exec build/tollmark "$@"
