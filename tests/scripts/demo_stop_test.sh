#!/usr/bin/env bash
# scripts/demo.sh, stopped with SIGTERM while fake-rip is in the middle of a batch of PDFs, is gone
# promptly (about 2 s on a quiet machine; the batch alone would take 40 s) and leaves none of its
# processes behind. While it runs, its stand-ins for the Windows tools make the RIP show as running
# and give the firewall card a verdict.
#   demo_stop_test.sh <build folder holding tollmark and fake-rip>
set -euo pipefail
BUILD="$(cd "$1" && pwd)"
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tm-demo-stop.XXXXXX")"
DEMO_PID=""
cleanup() {
  # Whatever the demo left is in its own session; end it, so a failed run leaves nothing either.
  if [ -n "$DEMO_PID" ]; then kill -KILL -- "-$DEMO_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- demo output:" >&2; cat "$WORK/demo.log" >&2 || true; exit 1; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Waits up to $1 ms for the command that follows to succeed.
wait_for() {
  local limit=$(( $(now_ms) + $1 )); shift
  until "$@"; do
    [ "$(now_ms)" -lt "$limit" ] || return 1
    sleep 0.05
  done
}
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=""
for _ in $(seq 1 50); do
  candidate=$(( 12000 + RANDOM % 8000 ))  # below the C++ tests' port blocks
  if port_free "$candidate"; then PORT=$candidate; break; fi
done
[ -n "$PORT" ] || fail "no free port"

# Its own session (setsid), so that every process it starts can be found afterwards.
TOLLMARK_DEMO_SKIP_BUILD=1 TOLLMARK_BUILD_DIR="$BUILD" TOLLMARK_DEMO_DIR="$WORK/demo" \
  setsid "$ROOT/scripts/demo.sh" --no-browser --port "$PORT" >"$WORK/demo.log" 2>&1 &
DEMO_PID=$!

serving() { (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; }
wait_for 60000 serving || fail "the server did not start"

# The demo's stand-ins for the Windows tools: the RIP shows as running while fake-rip runs, and the
# firewall card has a verdict instead of "unknown".
http_get() {  # the body of GET $1 on the demo's server
  exec 3<>"/dev/tcp/127.0.0.1/$PORT"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' "$1" >&3
  sed '1,/^\r$/d' <&3
  exec 3<&-
}
onyx=$(http_get /api/onyx-status)
echo "$onyx" | grep -q '"running": *true' || fail "the RIP does not show as running: $onyx"
address=$(http_get /api/lan | grep -o '"ip": *"[0-9.]*"' | head -1 | grep -o '[0-9.]*[0-9]')
if [ -n "$address" ]; then
  firewall=$(http_get "/api/lan/firewall?ip=$address&fresh=1")
  echo "$firewall" | grep -q '"firewall": *"allowed"' || fail "the firewall card has no verdict: $firewall"
  echo "firewall card for $address: $(echo "$firewall" | grep -o '"firewall_detail": *"[^"]*"')"
fi

# A batch for fake-rip: it takes one PDF every 2 s, so the batch is far from done at the stop.
HOT="$WORK/demo/ONYX/Input/KORVA Zond Series/Mugs_998x750"
for i in $(seq 1 20); do cp "$ROOT/tests/data/corpus/minimal-document.pdf" "$HOT/page_$i.pdf"; done
ripped() { grep -q "fake-rip: page_.*\.pdf -> " "$WORK/demo.log"; }
wait_for 30000 ripped || fail "fake-rip did not rip the first page"

in_session() {  # the processes of the demo's session, the demo itself while it has not been reaped
  local stat
  for stat in /proc/[0-9]*/stat; do
    if awk -v sid="$DEMO_PID" '{ sub(/^.*\) /, ""); if ($4 == sid && $1 != "Z") found = 1 } END { exit !found }' \
      "$stat" 2>/dev/null; then echo "${stat//[^0-9]/}"; fi
  done
}
[ -n "$(in_session)" ] || fail "no process of the demo found"
demo_exited() { local s; s=$(awk '{ sub(/^.*\) /, ""); print $1 }' "/proc/$DEMO_PID/stat" 2>/dev/null || echo gone); [ "$s" = Z ] || [ "$s" = gone ]; }

started=$(now_ms)
kill -TERM "$DEMO_PID"
# The bound leaves room for a loaded machine; a demo that waits on fake-rip's batch is far above it.
wait_for 15000 demo_exited || fail "demo.sh still runs 15 s after SIGTERM"
took=$(( $(now_ms) - started ))
wait "$DEMO_PID" || true
left=$(in_session)
[ -z "$left" ] || fail "processes left behind: $(for p in $left; do tr '\0' ' ' <"/proc/$p/cmdline"; echo; done)"
grep -q "demo: stopped" "$WORK/demo.log" || fail "no stop line"
echo "demo.sh stopped in $took ms"
DEMO_PID=""
