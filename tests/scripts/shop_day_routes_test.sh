#!/usr/bin/env bash
# Every route of the program is an operation of the shop day: the day's table of route requests
# has a row for each row of the route table (by its handler), and none for a handler the table
# does not have, so that no route is left out of the day.
#   shop_day_routes_test.sh <build folder holding shop-day>
set -euo pipefail
TOOL="$1/shop-day"
fail() { echo "FAIL: $*" >&2; exit 1; }
out="$("$TOOL" --route-rows)" || fail "the table of route requests does not cover the route table: $out"
echo "$out" | grep -q '^routes [0-9]*, rows [0-9]*$' || fail "no count of routes and rows: $out"
# The day must send a well-formed request of most routes itself.
sent="$(echo "$out" | awk '/^  well-formed/ { n += $NF } END { print n + 0 }')"
[ "$sent" -ge 170 ] || fail "only $sent routes have a well-formed request the day sends: $out"
# Hostile values go into the queries of the GETs that take one, the fields of every form route, the
# body of the font upload (a font file, no JSON to shape) and the path parameters of every route
# whose path names something that the day sends.
hostile="$(echo "$out" | grep '^hostile queries ')" || fail "no count of hostile queries, forms and path parameters: $out"
count_of() { echo "$hostile" | sed -n "s/.*hostile $1 \([0-9][0-9]*\).*/\1/p"; }
queries="$(count_of queries)"
forms="$(count_of forms)"
fonts="$(count_of 'font bodies')"
params="$(count_of 'path parameters')"
[ "${queries:-0}" -ge 25 ] || fail "only ${queries:-no} routes are given hostile queries: $hostile"
[ "${forms:-0}" -ge 7 ] || fail "only ${forms:-no} routes are given hostile forms: $hostile"
[ "${fonts:-0}" -ge 1 ] || fail "the font upload is given no hostile bodies: $hostile"
[ "${params:-0}" -ge 70 ] || fail "only ${params:-no} routes are given hostile path parameters: $hostile"
# A route whose request names what the day cannot have at the moment (a fault on kept it from
# being made) is still called: its path with an unknown id, else its body with names of nothing.
nothing="$(echo "$out" | grep '^with nothing to name: ')" || fail "no count of the routes called with nothing to name: $out"
names="$(echo "$nothing" | sed -n 's/.*unknown names \([0-9][0-9]*\).*/\1/p')"
[ "${names:-0}" -ge 40 ] || fail "only ${names:-no} routes without path parameters are called with names of nothing: $nothing"
# The route calls take a share of the page loads' draws, and an aim at them adds to it.
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tm-shop-day-routes.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
"$TOOL" --seed 7 --print-schedule 3000 >"$WORK/a"
"$TOOL" --seed 7 --aim route-call=300 --print-schedule 1000 >"$WORK/b"
grep -q ' route-call ' "$WORK/a" || fail "no route-call step in 3000"
grep -q ' page-load ' "$WORK/a" || fail "no page-load step left in 3000"
[ "$(grep -c ' route-call ' "$WORK/b")" -gt 500 ] || fail "an aim at the route calls draws them in most steps"
echo "ok"
