#!/usr/bin/env bash
# scripts/install-deps.sh installs for running the program only what building and running it take:
# no test, benchmark, browser or fuzzing package; the test and fuzz purposes add theirs. And the
# program's build, as run.sh configures it, finds neither GoogleTest nor Google Benchmark needed,
# and everything it finds (libraries, headers' packages, tools) comes with what a run of run.sh
# installs.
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
for p in libgtest-dev libgmock-dev libbenchmark-dev chromium lld clang-16 libclang-rt-16-dev libfuzzer-16-dev mupdf-tools; do
  if grep -qx "$p" <<<"$run_set"; then fail "the run set holds $p"; fi
done
for p in libgtest-dev libgmock-dev libbenchmark-dev chromium lld; do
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

# What a run of run.sh installs: the run set, no more.
run_sh_set="$(TOLLMARK_DEPS_LIST=1 "$ROOT/scripts/run.sh")"
[ "$(sort <<<"$run_sh_set")" = "$(sort <<<"$run_set")" ] ||
  fail "run.sh installs $(tr '\n' ' ' <<<"$run_sh_set") instead of the run set"

# Every file that build finds (the libraries the program links, the packages' CMake files, the
# tools) belongs to a package that those bring with them (their dependencies included).
# shellcheck disable=SC2086
apt-cache depends --installed --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances $run_sh_set 2>/dev/null | grep -v '^ ' | tr -d '<>' | sort -u >"$WORK/brought"
[ -s "$WORK/brought" ] || fail "apt-cache knows none of the run set's packages"
found=()
while IFS='=' read -r _ value; do
  case "$value" in /usr/include | /usr/local | /usr/local/*) ;; /*) found+=("$value") ;; esac
done < <(grep -E '^[A-Za-z0-9_.+-]+:(FILEPATH|PATH)=' "$WORK/build/CMakeCache.txt")
link="$(sed -n '/^build tollmark:/,/^$/p' "$WORK/build/build.ninja" | sed -n 's/^ *LINK_LIBRARIES = //p')"
[ -n "$link" ] || fail "the run build's link of the program was not found"
for item in $link; do
  case "$item" in
    /*) found+=("$item") ;;
    -l*)
      lib=""
      for ext in so a; do
        f="$(gcc -print-file-name="lib${item#-l}.$ext")"
        if [ "${f#/}" != "$f" ]; then lib="$f"; break; fi
      done
      [ -n "$lib" ] || fail "the run build links ${item} and no such library is installed"
      found+=("$lib")
      ;;
  esac
done
for f in "${found[@]}"; do
  [ -e "$f" ] || continue
  f="$(realpath -s "$f")"
  owners="$(dpkg -S "$f" 2>/dev/null || dpkg -S "$(realpath "$f")" 2>/dev/null)" ||
    fail "the run build uses $f, which no package installed"
  ok=0
  for o in $(sed 's/: .*//; s/,/ /g' <<<"$owners"); do
    if grep -qx "${o%%:*}" "$WORK/brought"; then ok=1; break; fi
  done
  [ "$ok" = 1 ] || fail "the run build uses $f (from ${owners%%: *}), which the run set does not install"
done
echo "ok"
