#!/usr/bin/env bash
# Tries the whole road without a printer: builds (Release, in build/, the same build as run.sh), makes
# a demo RIP folder tree, a RIP output folder and printer part folders under build/demo/, then starts
# fake-rip (it plays the RIP) and the server on them. Upload a PDF on the dashboard
# (http://127.0.0.1:5111) to the preset "Mugs" or "Pens" and watch it go to the hot folder, come back
# ripped and land in build/demo/printers/<part>/ with its ink figures. Ctrl+C (or SIGTERM) stops both
# within 2 s. Extra arguments go to the server (e.g. --no-browser --port 5200).
# TOLLMARK_DEMO_FRESH=1 starts again from an empty demo folder; TOLLMARK_DEMO_DIR puts the demo
# folders elsewhere; TOLLMARK_BUILD_DIR names another build folder; TOLLMARK_DEMO_SKIP_BUILD=1 uses
# what is built there as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
BUILD="${TOLLMARK_BUILD_DIR:-build}"
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac

if [ "${TOLLMARK_DEMO_SKIP_BUILD:-0}" != "1" ]; then
  scripts/install-deps.sh run
  TOLLMARK_NO_TESTS=1 TOLLMARK_BUILD_DIR="$BUILD" TOLLMARK_BUILD_TYPE=Release TOLLMARK_TARGETS="tollmark fake-rip" scripts/build.sh
fi

DEMO="${TOLLMARK_DEMO_DIR:-$BUILD/demo}"
if [ "${TOLLMARK_DEMO_FRESH:-0}" = "1" ]; then rm -rf "$DEMO"; fi
PROGRAM="$DEMO/program"
RIP_ROOT="$DEMO/ONYX/Input/KORVA Zond Series"
OUTPUT="$DEMO/ONYX/Output"
PRINTERS="$DEMO/printers"
mkdir -p "$PROGRAM" "$OUTPUT" "$PRINTERS/Mugs" "$PRINTERS/Pens"

# One RIP preset folder per part, of both kinds: one naming its print mode in Info/Default.Set as
# the RIP does, one whose resolution is in its name only.
make_preset() {
  mkdir -p "$RIP_ROOT/$1"
  if [ -n "${2:-}" ]; then
    mkdir -p "$RIP_ROOT/$1/Info"
    printf 'PrintDev {"Zond"}\r\nPrintMedia {Default}\r\nPrintMode {"%s"}\r\n' "$2" >"$RIP_ROOT/$1/Info/Default.Set"
  fi
}
make_preset "Mugs_998x750" "998x750"
make_preset "Pens_998x750"

json_text() {  # a JSON string literal of $1
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}
preset_id() { cut -c1-12 /proc/sys/kernel/random/uuid; }
preset_record() {  # folder name, part
  printf '{"id": "%s", "name": "%s", "raw_name": "%s", "auto_name": "%s", "resolution": "998x750",
      "folder": %s, "source": "Onyx", "assigned_categories": ["%s"]}' \
    "$(preset_id)" "$2" "$1" "$1" "$(json_text "$RIP_ROOT/$1")" "$2"
}

# The settings of a finished setup; kept when the demo runs again, so changes made in the app stay.
if [ ! -f "$PROGRAM/tollmark_config.json" ]; then
  cat >"$PROGRAM/tollmark_config.json" <<EOF
{
  "onyx_root": $(json_text "$RIP_ROOT"),
  "isi_output_folder": $(json_text "$OUTPUT"),
  "onboarding_completed": true,
  "media_printer_folders": {"Mugs": $(json_text "$PRINTERS/Mugs"), "Pens": $(json_text "$PRINTERS/Pens")},
  "presets": [
    $(preset_record "Mugs_998x750" "Mugs"),
    $(preset_record "Pens_998x750" "Pens")
  ]
}
EOF
fi

RIP_PID=""
SERVER_PID=""
# Stops both children and reaps them: a polite SIGTERM first, then, for whatever still runs after
# STOP_GRACE_MS, SIGKILL, so the script is gone within 2 s of Ctrl+C or SIGTERM.
STOP_GRACE_MS=1500
running() {  # the child still runs (an exited child that is not reaped yet does not count)
  [ -n "$1" ] || return 1
  local state
  state=$(cut -d')' -f2 "/proc/$1/stat" 2>/dev/null | cut -d' ' -f2) || return 1
  [ -n "$state" ] && [ "$state" != Z ]
}
stop_all() {
  trap - INT TERM EXIT
  local pids=()
  running "$SERVER_PID" && pids+=("$SERVER_PID")
  running "$RIP_PID" && pids+=("$RIP_PID")
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null || true
    local deadline=$(( $(date +%s%N) + STOP_GRACE_MS * 1000000 ))
    for pid in "${pids[@]}"; do
      while running "$pid" && [ "$(date +%s%N)" -lt "$deadline" ]; do sleep 0.05; done
      if running "$pid"; then
        echo "demo: process $pid did not stop in time; ending it" >&2
        kill -KILL "$pid" 2>/dev/null || true
      fi
      wait "$pid" 2>/dev/null || true
    done
  fi
  echo "demo: stopped"
}
on_signal() { stop_all; exit 130; }
trap on_signal INT TERM
trap stop_all EXIT

# Stand-ins for the Windows tools the program asks (scripts/demo-tools/): the process list names
# the RIP while fake-rip runs, the event log is empty, the network snapshot reports this machine's
# addresses and no Windows Firewall. QUARVEL_TOOL_DIR set by the caller wins.
export QUARVEL_TOOL_DIR="${QUARVEL_TOOL_DIR:-$ROOT/scripts/demo-tools}"
export TOLLMARK_DEMO_RIP_PID_FILE="$DEMO/fake-rip.pid"

"$BUILD/fake-rip" --input "$RIP_ROOT" --output "$OUTPUT" --delay 2 &
RIP_PID=$!
echo "$RIP_PID" >"$TOLLMARK_DEMO_RIP_PID_FILE"

echo "demo: RIP folders  $RIP_ROOT"
echo "demo: ripped files $OUTPUT"
echo "demo: printer      $PRINTERS/{Mugs,Pens}"
echo "demo: program      $PROGRAM"
QUARVEL_BASE_DIR="$PROGRAM" "$BUILD/tollmark" "$@" &
SERVER_PID=$!
# A signal interrupts this wait at once and runs on_signal.
wait "$SERVER_PID" || true
SERVER_PID=""
