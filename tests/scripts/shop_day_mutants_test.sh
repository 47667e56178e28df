#!/usr/bin/env bash
# scripts/shop-day-mutants.sh in a small tree of its own, with stand-ins for the build and the day:
# its scratch copy takes each file whose bytes changed with a time of now (also when the tree's copy
# is older than what the scratch build compiled, as a patch a stopped run left in is), keeps the
# time of a file whose bytes are the same, drops what the tree no longer has and keeps its build; a
# patch that fails part way leaves none of its hunks; a control (00-*) that is caught fails the run.
#   shop_day_mutants_test.sh <build folder> (not used: the script runs on stand-ins)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/tm-shop-day-mutants.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mtime() { stat -c %Y "$1"; }

TREE="$WORK/tree"
SCRATCH="$TREE/.mutants/tree"
mkdir -p "$TREE/scripts" "$TREE/src" "$TREE/tools/shop-day/mutants"
cp "$ROOT/scripts/shop-day-mutants.sh" "$ROOT/scripts/scratch-copy.sh" "$TREE/scripts/"
printf '#!/bin/sh\nexit 0\n' >"$TREE/scripts/build.sh"
chmod +x "$TREE/scripts/build.sh"
printf 'int a() { return 1; }\n' >"$TREE/src/a.cpp"
printf 'int b() { return 2; }\n' >"$TREE/src/b.cpp"
# A patch whose first file takes it and whose second does not; a control that changes a comment.
cat >"$TREE/tools/shop-day/mutants/01-half.patch" <<'EOF'
--- a/src/a.cpp
+++ b/src/a.cpp
@@ -1 +1 @@
-int a() { return 1; }
+int a() { return 10; }
--- a/src/b.cpp
+++ b/src/b.cpp
@@ -1 +1 @@
-int b() { return 3; }
+int b() { return 30; }
EOF
cat >"$TREE/tools/shop-day/mutants/00-comment.patch" <<'EOF'
--- a/src/a.cpp
+++ b/src/a.cpp
@@ -1 +1,2 @@
+// a comment
 int a() { return 1; }
EOF
# The day's stand-in: a violation when FAKE_DAY_CATCH says so, else every check held.
BUILD="$WORK/build"
mkdir -p "$BUILD"
printf 'CMAKE_BUILD_TYPE:STRING=Release\n' >"$BUILD/CMakeCache.txt"
printf '#!/bin/sh\nexit 0\n' >"$BUILD/fake-rip"
cat >"$BUILD/shop-day" <<'EOF'
#!/bin/sh
if [ "${FAKE_DAY_CATCH:-0}" = 1 ]; then
  printf 'VIOLATION seed 1 step 3 op settle\n  check:    a GET writes nothing\n'
  exit 1
fi
echo "shop-day: every check held"
EOF
chmod +x "$BUILD/fake-rip" "$BUILD/shop-day"
git -C "$TREE" init -q
git -C "$TREE" add -A
run() { (cd "$TREE" && TOLLMARK_BUILD_DIR="$BUILD" scripts/shop-day-mutants.sh "$@"); }

# The first copy: every file, as the tree has it.
run --scratch-only
cmp -s "$TREE/src/a.cpp" "$SCRATCH/src/a.cpp" || fail "the scratch copy holds src/a.cpp as the tree does"
[ -x "$SCRATCH/scripts/build.sh" ] || fail "the scratch copy keeps the build script runnable"

# What a stopped run leaves: a patched file newer than the tree's, compiled into the scratch
# build; a file the tree no longer has. The tree's own copy is older than that build.
mkdir -p "$SCRATCH/build-mutant"
printf 'int a() { return 10; }\n' >"$SCRATCH/src/a.cpp"
printf 'int gone() { return 0; }\n' >"$SCRATCH/src/gone.cpp"
touch -d '2024-01-01 00:00' "$TREE/src/a.cpp" "$SCRATCH/src/b.cpp"
touch -d '2025-01-01 00:00' "$SCRATCH/build-mutant/a.o"
run --scratch-only
cmp -s "$TREE/src/a.cpp" "$SCRATCH/src/a.cpp" || fail "a file the scratch copy held patched is the tree's again"
[ "$(mtime "$SCRATCH/src/a.cpp")" -gt "$(mtime "$SCRATCH/build-mutant/a.o")" ] ||
  fail "a file written anew is newer than what the scratch build compiled (the build sees it changed)"
[ "$(mtime "$SCRATCH/src/b.cpp")" = "$(date -d '2024-01-01 00:00' +%s)" ] || fail "a file whose bytes are the same keeps its time"
[ ! -e "$SCRATCH/src/gone.cpp" ] || fail "a file the tree no longer has is dropped from the scratch copy"
[ -e "$SCRATCH/build-mutant/a.o" ] || fail "the scratch build is kept"

# A patch that fails part way leaves the scratch copy as the tree has it.
out=$(run 01-half) || fail "a run with a patch that does not apply ends well: $out"
grep -q '^01-half: the patch does not apply' <<<"$out" || fail "the patch is told not to apply: $out"
cmp -s "$TREE/src/a.cpp" "$SCRATCH/src/a.cpp" || fail "the hunk the patch took first is not left in the scratch copy"
ls "$SCRATCH/src" | grep -q '\.\(rej\|orig\)$' && fail "the patch leaves no .rej or .orig file"

# A control the day misses is told so; one it catches fails the run.
out=$(run 00-comment) || fail "a control missed ends well: $out"
grep -q '^00-comment: missed .* as a control must be' <<<"$out" || fail "a missed control is told: $out"
grep -q '0 of 0 caught' <<<"$out" || fail "a control is not counted among the faults: $out"
cmp -s "$TREE/src/a.cpp" "$SCRATCH/src/a.cpp" || fail "the control's patch is taken out after its day"
if out=$(FAKE_DAY_CATCH=1 run 00-comment 2>&1); then fail "a caught control fails the run: $out"; fi
grep -q '^00-comment: a false catch at step 3' <<<"$out" || fail "a caught control is told as a false catch: $out"

# A scratch copy made before copies were judged by their bytes is made again from nothing.
rm "$TREE/.mutants/tree-by-content"
touch "$SCRATCH/build-mutant/old.o"
run --scratch-only
[ ! -e "$SCRATCH/build-mutant/old.o" ] || fail "an older scratch copy's build goes"
cmp -s "$TREE/src/b.cpp" "$SCRATCH/src/b.cpp" || fail "the scratch copy made again holds the tree's files"
echo "ok"
