#!/usr/bin/env bash
# The source tree keeps the file-system rule (cmake/file_system_rule.sh, which the build also runs
# before compiling): no direct file-system call or header outside src/platform/ but the listed
# exceptions.
#   direct_writes_test.sh <build folder>   (the build folder is not used)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
exec bash "$ROOT/cmake/file_system_rule.sh" "$ROOT"
