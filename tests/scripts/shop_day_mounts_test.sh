#!/usr/bin/env bash
# A shop day that ends without its own tear-down leaves none of its mounts behind (its small disks
# and its network share are unmounted) and none of its processes (the program, the RIP stand-in),
# whether the day is stopped (SIGTERM), killed (SIGKILL), or crashes (an exception out of its run,
# an abort); and a step that runs past the day's deadline ends the day with that violation (the
# program it waited on ended), leaving nothing either.
#   shop_day_mounts_test.sh <build folder holding shop-day, tollmark and fake-rip>
set -euo pipefail
BUILD="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "skip: mounting the day's small disks needs root"; exit 0; }
for f in shop-day tollmark fake-rip; do [ -x "$BUILD/$f" ] || { echo "skip: no $f in $BUILD"; exit 0; }; done
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tm-shop-day-mounts.XXXXXX")"
DAY_PID=""
cleanup() {
  [ -z "$DAY_PID" ] || kill -KILL "$DAY_PID" 2>/dev/null || true
  # Nothing may be left mounted below the folder removed (a failed case's leftovers go lazily).
  awk -v w="$WORK" 'index($2, w) == 1 { gsub(/\\040/, " ", $2); print $2 }' /proc/mounts | sort -r |
    while read -r m; do umount -l "$m" || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

mounts_below() { awk -v w="$1" 'index($2, w) == 1' /proc/mounts | wc -l; }
# The processes that name a folder below `$1` in their arguments or their environment.
processes_below() {
  local p n=0
  for p in /proc/[0-9]*; do
    cat "$p/cmdline" "$p/environ" 2>/dev/null | tr '\0' '\n' | grep -qF "$1/" && n=$((n + 1))
  done
  echo "$n"
}

# how: sigterm, sigkill, a crash the day is asked for (--crash-at), or a deadline no step keeps.
for how in sigterm sigkill exception abort deadline; do
  dir="$WORK/$how"
  mkdir -p "$dir"
  crash=()
  case "$how" in
    exception | abort) crash=(--crash-at "2:$how") ;;
    deadline) crash=(--step-deadline 0.5) ;;
  esac
  "$BUILD/shop-day" --server "$BUILD/tollmark" --fake-rip "$BUILD/fake-rip" --resources "$BUILD" --seed 11 --steps 400 \
    --work-dir "$dir/day" "${crash[@]}" >"$dir/out" 2>&1 &
  DAY_PID=$!
  # Its line is up (its mounts made, the program started) once the day's record is begun.
  for _ in $(seq 600); do
    [ -s "$dir/day/day-record.tsv" ] || [ -f "$dir/day/day-record.tsv" ] && break
    kill -0 "$DAY_PID" 2>/dev/null || break
    sleep 0.1
  done
  if grep -q "no small disks" "$dir/out"; then echo "skip: this machine mounts no small disk"; exit 0; fi
  case "$how" in
    sigterm | sigkill)
      [ "$(mounts_below "$dir")" -ge 2 ] || fail "$how: the day mounted nothing to leave behind: $(cat "$dir/out")"
      sleep 2  # into its steps
      kill "-${how#sig}" "$DAY_PID"
      ;;
  esac
  for _ in $(seq 1200); do kill -0 "$DAY_PID" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$DAY_PID" 2>/dev/null || fail "$how: the day still runs two minutes on"
  DAY_PID=""
  case "$how" in
    exception | abort) grep -q "crashing before step 2" "$dir/out" || fail "$how: the day did not crash as asked: $(cat "$dir/out")" ;;
    deadline)
      grep -q "check: *every step ends within its deadline" "$dir/out" || fail "deadline: no step was held to the deadline: $(tail -20 "$dir/out")"
      grep -q "the program was ended" "$dir/out" || fail "deadline: the violation does not say the program was ended: $(tail -20 "$dir/out")"
      ;;
  esac
  # The guards unmount once the day's end reaches them (the share's after its bindfs, a busy mount
  # a second later): on a machine as loaded as CI's that may take some seconds.
  for _ in $(seq 600); do [ "$(mounts_below "$dir")" -eq 0 ] && break; sleep 0.1; done
  [ "$(mounts_below "$dir")" -eq 0 ] || fail "$how: the day left mounts: $(awk -v w="$dir" 'index($2, w) == 1 { print $2 }' /proc/mounts)"
  for _ in $(seq 600); do [ "$(processes_below "$dir/day")" -eq 0 ] && break; sleep 0.1; done
  [ "$(processes_below "$dir/day")" -eq 0 ] || fail "$how: the day left $(processes_below "$dir/day") process(es) running"
done
echo "ok"
