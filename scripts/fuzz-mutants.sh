#!/usr/bin/env bash
# Shows that the fuzz checks catch the faults they are there for: each patch of fuzz/mutants/ plants
# one known fault (its first line says which, its "Caught by:" line names the fuzz target that must
# catch it). Each is applied in turn to a scratch copy of this tree (build-mutants/ or
# $TOLLMARK_MUTANT_DIR), where the kept-input replay (test_fuzz, the target's kept inputs) runs; a
# fault the replay misses then gets a fuzz run of its target (SECONDS, default 300) in the scratch
# copy's own fuzz build. The tree itself is never changed. The run fails when a fault is caught by
# neither, or when the unchanged copy's replay fails.
#   scripts/fuzz-mutants.sh                          every patch, fuzzing for 300 s where needed
#   scripts/fuzz-mutants.sh 60 nobody_served         one patch
#   TOLLMARK_MUTANT_FUZZ_ALWAYS=1 scripts/fuzz-mutants.sh   fuzz each one too, for its time to failure
# The builds use TOLLMARK_JOBS jobs (default 4) and TOLLMARK_BUILD_TYPE (default RelWithDebInfo),
# warnings as errors as in CI (TOLLMARK_MUTANT_WERROR=OFF turns that off); cmake arguments for both
# builds (a compiler launcher) come from TOLLMARK_MUTANT_CMAKE_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
. "$ROOT/scripts/scratch-copy.sh"
FUZZ_SECONDS="${1:-300}"
shift || true
PATCHES=("$@")
if [ ${#PATCHES[@]} -eq 0 ]; then
  for p in fuzz/mutants/*.patch; do PATCHES+=("$(basename "$p" .patch)"); done
fi
SCRATCH="$ROOT/${TOLLMARK_MUTANT_DIR:-build-mutants}"
JOBS="${TOLLMARK_JOBS:-4}"
read -r -a CMAKE_ARGS <<<"${TOLLMARK_MUTANT_CMAKE_ARGS:-}"

# The scratch copy: the files of this tree that git knows or would add, as they are now, synced by
# content (scripts/scratch-copy.sh); its builds are kept.
COPY="$SCRATCH/src-copy"
mkdir -p "$SCRATCH"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done |
  sort -z >"$SCRATCH/files"
sync_by_content "$COPY" "$SCRATCH/src-copy-by-content" "$SCRATCH/files" build-test build-fuzz .deps
if [ -d .deps ] && [ ! -e "$COPY/.deps" ]; then ln -s "$ROOT/.deps" "$COPY/.deps"; fi

build_replay() {
  if [ ! -f "$COPY/build-test/build.ninja" ]; then
    cmake -S "$COPY" -B "$COPY/build-test" -G Ninja -DCMAKE_BUILD_TYPE="${TOLLMARK_BUILD_TYPE:-RelWithDebInfo}" \
      -DTOLLMARK_WERROR="${TOLLMARK_MUTANT_WERROR:-ON}" -DTOLLMARK_BUILD_BENCH=OFF "${CMAKE_ARGS[@]}" >/dev/null
  fi
  ninja -C "$COPY/build-test" -j "$JOBS" test_fuzz >"$SCRATCH/build.log" 2>&1 || { tail -30 "$SCRATCH/build.log"; return 1; }
}

build_fuzz() {
  if [ ! -f "$COPY/build-fuzz/build.ninja" ]; then
    CC=clang-16 CXX=clang++-16 cmake -S "$COPY" -B "$COPY/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DTOLLMARK_FUZZ=ON -DTOLLMARK_BUILD_TESTS=OFF -DTOLLMARK_BUILD_BENCH=OFF "${CMAKE_ARGS[@]}" >/dev/null
  fi
  ninja -C "$COPY/build-fuzz" -j "$JOBS" "fuzz_$1" >"$SCRATCH/build.log" 2>&1 || { tail -30 "$SCRATCH/build.log"; return 1; }
}

# Replays the kept inputs of target $1; prints the seconds it took; fails when an input fails.
replay() {
  local start end rc=0
  start=$(date +%s.%N)
  "$COPY/build-test/tests/test_fuzz" --gtest_filter="Targets/FuzzFindings.*/$1" >"$SCRATCH/replay.log" 2>&1 || rc=$?
  end=$(date +%s.%N)
  printf '%.1f' "$(echo "$end - $start" | bc)"
  return "$rc"
}

# Fuzzes target $1 for FUZZ_SECONDS from its kept inputs; prints the seconds to the first finding.
fuzz_run() {
  local t="$1" out="$SCRATCH/fuzz-$1" start end rc=0
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/findings"
  start=$(date +%s.%N)
  nice -n 10 "$COPY/build-fuzz/fuzz/fuzz_$t" -max_total_time="$FUZZ_SECONDS" -max_len=4096 -timeout=30 \
    -rss_limit_mb=4096 -artifact_prefix="$out/findings/" "$out/corpus" "$COPY/fuzz/seeds/$t" >"$out/log" 2>&1 || rc=$?
  end=$(date +%s.%N)
  printf '%.0f' "$(echo "$end - $start" | bc)"
  [ "$rc" -ne 0 ]
}

target_of() { sed -n 's/^Caught by: *//p' "$ROOT/fuzz/mutants/$1.patch" | head -n1; }

echo "Building the replay in $COPY/build-test ..."
build_replay
for t in $(for p in "${PATCHES[@]}"; do target_of "$p"; done | sort -u); do
  if ! took=$(replay "$t"); then
    echo "The unchanged copy's replay of $t fails; see $SCRATCH/replay.log" >&2
    exit 1
  fi
done

failed=0
results=()
for p in "${PATCHES[@]}"; do
  patch_file="$ROOT/fuzz/mutants/$p.patch"
  t="$(target_of "$p")"
  (cd "$COPY" && patch -s -p1 <"$patch_file")
  verdict=""
  if build_replay; then
    if took=$(replay "$t"); then verdict="replay passed (${took} s)"; else verdict="replay FAILED in ${took} s"; fi
    if [[ "$verdict" == "replay passed"* || "${TOLLMARK_MUTANT_FUZZ_ALWAYS:-0}" = "1" ]]; then
      if build_fuzz "$t"; then
        if took=$(fuzz_run "$t"); then verdict="$verdict; fuzz run FAILED after ${took} s"
        else verdict="$verdict; fuzz run passed ${took} s"; fi
      else
        verdict="$verdict; the fuzz build failed"
      fi
    fi
  else
    verdict="the patched copy does not build"
  fi
  (cd "$COPY" && patch -s -R -p1 <"$patch_file")
  if [[ "$verdict" != *FAILED* ]]; then failed=1; fi
  results+=("$(printf '%-28s %-16s %s' "$p" "$t" "$verdict")")
  echo "${results[-1]}"
done
echo
echo "Planted fault                target           what caught it"
printf '%s\n' "${results[@]}"
exit "$failed"
