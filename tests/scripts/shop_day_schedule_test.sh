#!/usr/bin/env bash
# The shop day's schedule is a function of its seed alone: the same seed gives the same steps, run
# after run; another seed gives others; a long schedule holds every kind of step, and each fault
# that lasts is ended by a later step.
#   shop_day_schedule_test.sh <build folder holding shop-day>
set -euo pipefail
TOOL="$1/shop-day"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tm-shop-day-schedule.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$TOOL" --seed 7 --print-schedule 3000 >"$WORK/a"
"$TOOL" --seed 7 --print-schedule 3000 >"$WORK/b"
"$TOOL" --replay 7 --until 10 --print-schedule 3000 >"$WORK/c"
"$TOOL" --seed 8 --print-schedule 3000 >"$WORK/d"
[ "$(wc -l <"$WORK/a")" -eq 3000 ] || fail "3000 steps printed"
cmp -s "$WORK/a" "$WORK/b" || fail "seed 7 gave two schedules"
cmp -s "$WORK/a" "$WORK/c" || fail "a replay of seed 7 gave another schedule"
! cmp -s "$WORK/a" "$WORK/d" || fail "seeds 7 and 8 gave the same schedule"
for op in send-one-page send-many-pages send-refused settings-save job-edit job-delete export-csv page-load \
          log-print queue-add designer-doc prepare-send designer-upload autoprep-send lan-device lan-flood settle kill power-cut lost-table clock-jump rip-stop rip-start held-connections disk-full disk-free \
          program-disk-fault program-disk-back share-stall; do
  grep -q " $op " "$WORK/a" || fail "no $op step in 3000"
done
# A day aimed at some kinds of step: the same seed and aims give the same steps; an aimed kind comes
# far more often, one aimed at 0 never, and the lasting faults still end.
"$TOOL" --seed 7 --aim job-delete=300 --aim kill=0 --print-schedule 1000 >"$WORK/e"
"$TOOL" --seed 7 --aim kill=0 --aim job-delete=300 --print-schedule 1000 >"$WORK/f"
cmp -s "$WORK/e" "$WORK/f" || fail "seed 7 with the same aims gave two schedules"
[ "$(grep -c ' job-delete ' "$WORK/e")" -gt 500 ] || fail "an aimed kind comes in most steps"
! grep -q ' kill ' "$WORK/e" || fail "a kind aimed at 0 came"
! "$TOOL" --aim rip-start=3 --print-schedule 1 >/dev/null 2>&1 || fail "an aim at a step that is not drawn is taken"
# Every RIP stop is followed by its start, every full disk by its freeing and every fault of the
# program's disk by its end, before the next.
awk '$2 == "rip-stop" { if (stopped) bad = 1; stopped = 1 } $2 == "rip-start" { if (!stopped) bad = 1; stopped = 0 }
     $2 == "disk-full" { if (full) bad = 1; full = 1 } $2 == "disk-free" { if (!full) bad = 1; full = 0 }
     $2 == "program-disk-fault" { if (faulty) bad = 1; faulty = 1 } $2 == "program-disk-back" { if (!faulty) bad = 1; faulty = 0 }
     END { exit bad }' "$WORK/a" || fail "a lasting fault began twice or ended unbegun"
# The days that met a fault of the program, kept: each seed's schedule still holds, at the step of
# the violation, the step that met it, so that `shop-day --replay SEED --until STEP` with the kinds
# skipped as then (`--skip KIND` for each) runs into the same step again.
#   seed step op skipped kinds
while read -r seed step op skipped; do
  got="$("$TOOL" --seed "$seed" --print-schedule $((step + 1)) | tail -n 1)"
  [ "$(echo "$got" | cut -d' ' -f1-2)" = "$step $op" ] ||
    fail "kept seed $seed: step $step is $op (skipping $skipped); the schedule has: $got"
done <<'KEPT'
2007 68 share-stall kill rip-stop held-connections disk-full program-disk-fault
2007 257 share-stall kill rip-stop held-connections disk-full program-disk-fault
2548 181 settle
42 416 settle
942094936 730 settle
690755805 1758 share-stall
1230201 3440 settle
17005 919 power-cut
KEPT
# Days aimed at a kind of step that met a fault, kept alike: their schedule is the seed's and the
# aims' together (`shop-day --replay SEED --until STEP --aim KIND=WEIGHT...`).
#   seed step op aims
while read -r seed step op aims; do
  args=()
  for a in $aims; do args+=(--aim "$a"); done
  got="$("$TOOL" --seed "$seed" "${args[@]}" --print-schedule $((step + 1)) | tail -n 1)"
  [ "$(echo "$got" | cut -d' ' -f1-2)" = "$step $op" ] ||
    fail "kept seed $seed: step $step is $op (aimed $aims); the schedule has: $got"
done <<'KEPT'
9101 55 route-call route-call=300
9303 10 route-call route-call=300
9303 80 route-call route-call=300
9421 18 route-call route-call=300
18002 693 program-disk-fault program-disk-fault=30 rip-stop=20
18101 18 power-cut route-call=300 power-cut=150
19001 3 power-cut route-call=300 power-cut=150
KEPT
echo "ok"
