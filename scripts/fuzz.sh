#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang into build-fuzz/ (or $TOLLMARK_FUZZ_DIR) and runs
# them side by side, each for SECONDS (default 30) over its seeds, at low priority.
# The build compiles the whole program, which clang checks for locks held as util::Mutex
# annotations say (-Werror=thread-safety, set in CMakeLists.txt for every clang build).
#   scripts/fuzz.sh                      every target for 30 s (what CI runs)
#   scripts/fuzz.sh 3600 json_reader     one target for an hour
#   scripts/fuzz.sh --build-only         the build alone (test.sh runs it beside the tests)
# New inputs that reach new code are kept in build-fuzz/fuzz/corpus/<target>/ (reused by the next
# run); a crash, a sanitizer report or a hang is written to build-fuzz/fuzz/findings/<target>/ and
# fails the run (slow-unit-* files there are only reports). The last lines print the executions per second of each target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz
ROOT="$PWD"
BUILD_ONLY=0
if [ "${1:-}" = "--build-only" ]; then BUILD_ONLY=1; shift; fi
SECONDS_PER_TARGET="${1:-30}"
shift || true
# The targets as fuzz/targets.cmake lists them.
read -r -a ALL_TARGETS <<<"$(sed -n '/^set(TOLLMARK_FUZZ_TARGETS/,/)/p' fuzz/targets.cmake | tr -d '()\n' |
  sed 's/^set *TOLLMARK_FUZZ_TARGETS//')"
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then TARGETS=("${ALL_TARGETS[@]}"); fi

FUZZ_DIR="${TOLLMARK_FUZZ_DIR:-build-fuzz}"
CC=clang-16 CXX=clang++-16 cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLLMARK_FUZZ=ON -DTOLLMARK_BUILD_TESTS=OFF -DTOLLMARK_BUILD_BENCH=OFF ${TOLLMARK_FUZZ_CMAKE_ARGS:-} >/dev/null
ninja -C "$FUZZ_DIR" -j "${TOLLMARK_JOBS:-$(nproc)}" fuzz_all
if [ "$BUILD_ONLY" = "1" ]; then exit 0; fi

OUT="$ROOT/$FUZZ_DIR/fuzz"
SEEDS="$OUT/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
for t in "${ALL_TARGETS[@]}"; do
  mkdir -p "$SEEDS/$t" "$OUT/corpus/$t" "$OUT/findings/$t"
  # Every target's seeds and earlier findings are in fuzz/seeds/<target>/ (test_fuzz replays them).
  if [ ! -d "fuzz/seeds/$t" ]; then echo "fuzz/seeds/$t is missing" >&2; exit 1; fi
  cp fuzz/seeds/"$t"/* "$SEEDS/$t/"
done
# Real files the tests use: the shared corpus PDFs, ISI files of the test writer, the front end's
# translation tables and a saved settings file.
CORPUS="${TOLLMARK_CORPUS_DIR:-$ROOT/tests/data/corpus}"
if [ -d "$CORPUS" ]; then cp "$CORPUS"/*.pdf "$SEEDS/pdf_upload/"; fi
"$OUT/fuzz_seed_writer" "$SEEDS/isi_reader"
cp "$SEEDS"/isi_reader/* "$SEEDS/isi_planes/"
cp frontend/translations/*.json "$SEEDS/json_reader/" 2>/dev/null || true
cp tests/settings/data/settings_saved_form.txt "$SEEDS/settings_reader/saved_form.json"
cp "$SEEDS"/json_reader/* "$SEEDS/settings_reader/"

max_len() {
  case "$1" in
    pdf_upload) echo 1048576 ;;
    isi_reader | isi_planes | http_request | json_reader | settings_reader) echo 131072 ;;
    *) echo 4096 ;;
  esac
}

# The time one input may take before it counts as a finding (a hang). Preparing a PDF renders its
# pages, which takes seconds on a busy machine.
time_limit() {
  case "$1" in
    pdf_upload) echo 120 ;;
    *) echo 30 ;;
  esac
}

pids=()
for t in "${TARGETS[@]}"; do
  (
    cd "$OUT/findings/$t"
    nice -n 10 "$OUT/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" -max_len="$(max_len "$t")" \
      -timeout="$(time_limit "$t")" -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$OUT/findings/$t/" \
      "$OUT/corpus/$t" "$SEEDS/$t" >"$OUT/$t.log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!TARGETS[@]}"; do
  t="${TARGETS[$i]}"
  if wait "${pids[$i]}"; then result="ok"; else result="FAILED (see $OUT/$t.log)"; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$OUT/$t.log" | awk '{print $2}' || true)
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$OUT/$t.log" | awk '{print $2}' || true)
  printf 'fuzz %-20s %s: %s runs, %s per second\n' "$t" "$result" "${runs:-?}" "${rate:-?}"
done
if [ "$failed" -ne 0 ]; then
  for t in "${TARGETS[@]}"; do grep -A30 -m1 'ERROR: \|==ERROR\|runtime error\|fuzz check failed' "$OUT/$t.log" || true; done
fi
exit "$failed"
