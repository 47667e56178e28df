#!/usr/bin/env bash
# Checks the shop day itself: applies, one at a time, each small fault kept in
# tools/shop-day/mutants/ (a patch of the program), builds the program with it in a scratch copy of
# the tree, runs a day aimed at what the fault breaks, and prints "caught" with the step and the
# check that met it, or "missed".
#   scripts/shop-day-mutants.sh [--steps N] [--seed S] [NAME...]   (default: every patch, 500 steps, seed 1)
#   scripts/shop-day-mutants.sh --scratch-only                     (only brings the scratch copy up to date)
# Needs the day tool and the RIP stand-in built (scripts/shop-day.sh, or TOLLMARK_BUILD_DIR naming a
# folder that has them). The scratch copy lies in .mutants/ of the tree, built as TOLLMARK_BUILD_DIR
# is (so the compiler cache serves all but the patched file); MUTANT_JOBS sets the build's jobs;
# SHOP_DAY_TOOL names another day tool to run (a copy kept while the build folder's is rebuilt).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
. "$ROOT/scripts/scratch-copy.sh"
BUILD="${TOLLMARK_BUILD_DIR:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
STEPS=500
SEED=1
SCRATCH_ONLY=0
NAMES=()
while [ $# -gt 0 ]; do
  case "$1" in
    --steps) STEPS="$2"; shift 2 ;;
    --seed) SEED="$2"; shift 2 ;;
    --scratch-only) SCRATCH_ONLY=1; shift ;;
    *) NAMES+=("$1"); shift ;;
  esac
done
MUTANTS="$ROOT/tools/shop-day/mutants"
# A patch named 00-* is a control: it changes nothing the program does (a comment), so that its day
# must miss it; a catch of it says the scratch program or the day is wrong. Its day is short.
CONTROL_STEPS=100
if [ ${#NAMES[@]} -eq 0 ]; then
  for p in "$MUTANTS"/*.patch; do NAMES+=("$(basename "$p" .patch)"); done
fi
for tool in shop-day fake-rip; do
  [ "$SCRATCH_ONLY" = 1 ] || [ -x "$BUILD/$tool" ] || { echo "shop-day-mutants: no $BUILD/$tool (build it first: scripts/shop-day.sh --steps 0)" >&2; exit 2; }
done

# What each fault's day is aimed at: the kinds of step that meet its route drawn far more often
# (--aim KIND=WEIGHT; the schedule's own weights are 2 to 30 in a total of 129), and the kinds that
# cannot meet it run as settles (--skip), so that the day reaches the steps that can sooner.
aim() {
  local quiet="--skip held-connections --skip share-stall"
  case "$1" in
    00-*) echo "$quiet --aim page-load=60 --aim lan-device=30" ;;                              # the GETs' and refused callers' checks
    01-*) echo "$quiet --skip kill --aim lan-device=100" ;;                                   # a LAN device's choice of a folder
    02-*) echo "$quiet --aim settings-save=60 --aim lan-device=20 --aim program-disk-fault=30" ;;  # a save on a full disk
    03-*) echo "$quiet --skip kill --aim page-load=60" ;;                                     # the ping
    04-*) echo "$quiet --skip kill --aim job-edit=80" ;;                                      # a job's notes
    05-*) echo "$quiet --aim page-load=60 --aim settle=30" ;;                                # a GET of the settings, at a settle of the whole line
    06-*) echo "$quiet --skip kill --aim disk-full=15 --aim send-one-page=60 --aim settle=10" ;;  # a copy to a full printer disk
    07-*) echo "$quiet --aim program-disk-fault=40 --aim settings-save=40 --aim designer-doc=20" ;;  # a write on a full disk
    08-*) echo "$quiet --aim kill=50 --aim send-one-page=20 --aim send-many-pages=100" ;;    # a kill during a copy (many pages in flight)
    09-*) echo "$quiet --skip kill --aim disk-full=50 --aim send-many-pages=80" ;;            # a many-page send to a full hot folder
    10-*) echo "$quiet --skip kill --aim log-print=60 --aim settle=10" ;;                     # a print logged
    11-*) echo "$quiet --aim program-disk-fault=40 --aim settings-save=40 --aim designer-doc=20" ;;  # a write on a read-only disk
    12-*) echo "$quiet --skip kill --aim program-disk-fault=30 --aim designer-upload=30" ;;  # an upload's record unreadable
    13-*) echo "$quiet --skip kill --aim job-delete=40" ;;                                    # a job's delete
    14-*) echo "$quiet --skip kill --aim lan-flood=60" ;;                                     # framing that never ends
    15-*) echo "$quiet --skip kill --aim lan-flood=60" ;;                                     # a LAN device's part colours
    16-*) echo "$quiet --skip kill --aim lan-flood=300" ;;                                    # a caller that leaves mid-body
    17-*) echo "$quiet --skip kill --aim settings-save=40 --aim power-cut=20" ;;              # a save not synced, then a power cut
    18-*) echo "$quiet --skip kill --aim job-edit=40 --aim job-delete=20 --aim power-cut=20" ;;  # the job database not synced, then a power cut
    19-*) echo "$quiet --skip kill --aim log-print=60 --aim settle=10" ;;                      # the printer's log started again
    20-*) echo "$quiet --skip kill --aim send-refused=60 --aim power-cut=30" ;;                # a refused send's copy a power cut brought back
    21-*) echo "$quiet --skip kill --aim disk-full=30 --aim clock-jump=30 --aim send-one-page=60" ;;  # a failed copy's try, the clock set back
    22-*) echo "$quiet --skip kill --aim rip-stop=60 --aim send-one-page=30" ;;               # a job ripped again at its length
    23-*) echo "$quiet --skip kill --aim lost-table=30" ;;                                    # a table of the database lost while the program was down
    24-*) echo "$quiet --skip kill --aim route-call=300 --routes api_save_file_note" ;;       # a file's note answered saved, never written
    25-*) echo "$quiet --skip kill --aim route-call=300 --every-hostile --routes api_save_file_note --routes api_save_file_settings" ;;  # a file's settings answered saved, never written, beside the notes' names of every shape
    26-*) echo "$quiet --skip kill --aim route-call=300 --aim power-cut=150 --routes api_designer_version_create" ;;  # a design's version answered made, its folder's new name never synced
    27-*) echo "$quiet --skip kill --aim program-disk-fault=30 --aim rip-stop=20" ;;          # a read of the Unassigned card that removes the records of files gone
    28-*) echo "$quiet --skip kill --aim route-call=300 --aim power-cut=150 --routes api_designer_send" ;;  # a design's send answered done, its kept folder's new name never synced
    29-*) echo "$quiet --skip kill --aim route-call=300 --aim power-cut=150 --routes api_queue_upload_version" ;;  # a queue item's new version answered placed, its art folder never synced
    30-*) echo "$quiet --skip kill --aim route-call=300 --aim program-disk-fault=100 --program-faults full" ;;  # a write on a full disk told as a request to mend
    31-*) echo "$quiet --skip kill --aim route-call=300 --routes browse_folders" ;;  # a folder picker a LAN device may ask
    32-*) echo "$quiet --skip kill --aim program-disk-fault=30 --aim designer-doc=30" ;;  # a design's document the disk cannot read
    33-*) echo "$quiet --skip kill --aim route-call=300 --routes rename_tab --routes delete_tab" ;;  # a part's tab renamed or removed that is not there, answered done
    34-*) echo "$quiet --skip kill --aim route-call=600 --aim program-disk-fault=300 --program-faults fills-up --routes wizard_import" ;;  # an import refused on a disk that filled, its backup left
    35-*) echo "$quiet --skip kill --aim route-call=300 --every-hostile --routes set_config" ;;  # a body of empty arrays, its tree uncounted and unbounded
    36-*) echo "$quiet --skip kill --aim route-call=300 --every-hostile --routes set_config" ;;  # an object of a million keys, each looked up one by one
    37-*) echo "$quiet --skip kill --aim route-call=300 --aim program-disk-fault=150 --program-faults fills-up --routes api_designer_version_create" ;;  # a design's first version refused on a disk that filled, its versions folder left
    38-*) echo "$quiet --skip kill --aim route-call=200 --aim log-print=60 --aim program-disk-fault=40 --routes rename_job" ;;  # a print logged before its job's rename, read after it
    39-*) echo "$quiet --skip kill --aim route-call=200 --aim prepare-send=60 --aim settle=10 --routes assign_profile" ;;  # a Prepare send of a preset a profile gave a second part, answered sent to no printer folder
    40-*) echo "--skip held-connections --skip kill --aim route-call=300 --aim share-stall=100 --aim program-disk-fault=60 --program-faults shop-unreadable --routes api_job_recipe_keep" ;;  # a recipe kept while its part's folder does not answer, told as no recipe
    41-*) echo "$quiet --skip kill --aim route-call=300 --routes rename_job" ;;  # an adopted job renamed, its file then taken for gone by the next index
    42-*) echo "$quiet --skip kill --aim program-disk-fault=40 --program-faults shop-unreadable" ;;  # a job's ripped view while the shop's files cannot be read, told as nothing to show
    *) echo "$quiet" ;;
  esac
}

SCRATCH="$ROOT/.mutants/tree"
# The tree's files (those git knows) as they are now, into the scratch copy (scripts/scratch-copy.sh).
sync_scratch() {
  local list="$ROOT/.mutants/files" f
  mkdir -p "$ROOT/.mutants"
  git ls-files -z | while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done | sort -z >"$list"
  sync_by_content "$SCRATCH" "$ROOT/.mutants/tree-by-content" "$list" build-mutant .deps
}
sync_scratch
if [ "$SCRATCH_ONLY" = 1 ]; then exit 0; fi
[ -d "$ROOT/.deps" ] && { mkdir -p "$SCRATCH/.deps"; cp -rn "$ROOT/.deps/." "$SCRATCH/.deps/"; }
[ -f /work/ccache-env.sh ] && . /work/ccache-env.sh
OUT="$ROOT/.mutants/results.txt"
: >"$OUT"
false_catches=0
build_program() {
  (cd "$SCRATCH" && TOLLMARK_BUILD_DIR=build-mutant TOLLMARK_BUILD_TYPE="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$BUILD/CMakeCache.txt")" \
     TOLLMARK_JOBS="${MUTANT_JOBS:-6}" TOLLMARK_TARGETS=tollmark \
     scripts/build.sh -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache) >"$ROOT/.mutants/build.log" 2>&1
}
for name in "${NAMES[@]}"; do
  patch_file="$MUTANTS/$name.patch"
  [ -f "$patch_file" ] || { echo "shop-day-mutants: no $patch_file" >&2; exit 2; }
  # Tried first: a patch that fails part way would leave the hunks it took in the scratch copy, and
  # in every program built after it.
  if ! (cd "$SCRATCH" && patch -s -p1 --dry-run <"$patch_file" >/dev/null); then
    echo "$name: the patch does not apply" | tee -a "$OUT"
    continue
  fi
  (cd "$SCRATCH" && patch -s -p1 --no-backup-if-mismatch <"$patch_file")
  if ! build_program; then
    echo "$name: the program does not build with it (.mutants/build.log)" | tee -a "$OUT"
    (cd "$SCRATCH" && patch -s -R -p1 --no-backup-if-mismatch <"$patch_file")
    continue
  fi
  log="$ROOT/.mutants/$name.log"
  steps="$STEPS"
  case "$name" in 00-*) [ "$steps" -le "$CONTROL_STEPS" ] || steps="$CONTROL_STEPS" ;; esac
  # shellcheck disable=SC2046
  "${SHOP_DAY_TOOL:-$BUILD/shop-day}" --server "$SCRATCH/build-mutant/tollmark" --fake-rip "$BUILD/fake-rip" --resources "$BUILD" \
    --seed "$SEED" --steps "$steps" $(aim "$name") >"$log" 2>&1 && rc=0 || rc=$?
  if [ "$rc" = 1 ]; then
    step=$(sed -n 's/^VIOLATION seed [0-9]* step \([0-9]*\) op \(.*\)$/\1 (\2)/p' "$log" | head -n1)
    check=$(sed -n 's/^  check: *//p' "$log" | head -n1)
    case "$name" in
      00-*) echo "$name: a false catch at step $step: $check (the patch changes nothing the program does; $log)" | tee -a "$OUT"
            false_catches=$((false_catches + 1)) ;;
      *) echo "$name: caught at step $step: $check" | tee -a "$OUT" ;;
    esac
  elif [ "$rc" = 0 ]; then
    case "$name" in
      00-*) echo "$name: missed in $steps steps of seed $SEED, as a control must be" | tee -a "$OUT" ;;
      *) echo "$name: missed in $steps steps of seed $SEED" | tee -a "$OUT" ;;
    esac
  else
    echo "$name: the day ended with $rc ($log)" | tee -a "$OUT"
  fi
  (cd "$SCRATCH" && patch -s -R -p1 --no-backup-if-mismatch <"$patch_file")
done
faults=0
for name in "${NAMES[@]}"; do case "$name" in 00-*) ;; *) faults=$((faults + 1)) ;; esac; done
echo "shop-day-mutants: $(grep -c ': caught' "$OUT" || true) of $faults caught ($OUT)"
if [ "$false_catches" -gt 0 ]; then
  echo "shop-day-mutants: a control was caught: the scratch program or the day is wrong, not the patches" >&2
  exit 1
fi
