#!/usr/bin/env bash
# scripts/install-deps.sh installs for running the program only what building and running it take:
# no test, benchmark, browser or fuzzing package; the test and fuzz purposes add theirs. And the
# program's build, as run.sh configures it, finds neither GoogleTest nor Google Benchmark needed.
#   install_deps_test.sh <build folder> (unused: the source tree is configured anew)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tm-deps.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

list() { TOLLMARK_DEPS_LIST=1 "$ROOT/scripts/install-deps.sh" "$@"; }
run_set="$(list run)"
test_set="$(list test)"
fuzz_set="$(list fuzz)"
for p in libgtest-dev libgmock-dev libbenchmark-dev chromium clang-16 libclang-rt-16-dev libfuzzer-16-dev mupdf-tools; do
  if grep -qx "$p" <<<"$run_set"; then fail "the run set holds $p"; fi
done
for p in libgtest-dev libgmock-dev libbenchmark-dev chromium; do
  grep -qx "$p" <<<"$test_set" || fail "the test set lacks $p"
done
for p in clang-16 libfuzzer-16-dev; do
  grep -qx "$p" <<<"$fuzz_set" || fail "the fuzz set lacks $p"
  if grep -qx "$p" <<<"$test_set"; then fail "the test set holds the fuzzing package $p"; fi
done
while read -r p; do
  grep -qx "$p" <<<"$test_set" || fail "the test set lacks the run package $p"
  grep -qx "$p" <<<"$fuzz_set" || fail "the fuzz set lacks the run package $p"
done <<<"$run_set"
if grep -qx chromium <<<"$(TOLLMARK_WITH_BROWSER=0 list test)"; then fail "TOLLMARK_WITH_BROWSER=0 still lists chromium"; fi
if list everything >/dev/null 2>&1; then fail "an unknown purpose was taken"; fi

# The configure run.sh makes (through build.sh) does not ask for the test libraries.
cmake -S "$ROOT" -B "$WORK/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLLMARK_BUILD_TESTS=OFF \
  -DTOLLMARK_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
  >"$WORK/configure.log" 2>&1 || { cat "$WORK/configure.log" >&2; fail "the run build's configure needs a test library"; }
grep -q "TOLLMARK_NO_TESTS=1" "$ROOT/scripts/run.sh" || fail "run.sh builds a folder with the tests"
grep -q "install-deps.sh run" "$ROOT/scripts/run.sh" || fail "run.sh installs more than the run set"
echo "ok"
