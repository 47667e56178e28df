#!/usr/bin/env bash
# The file-system rule refuses each kind of direct call it bans, outside src/platform/ only, and
# takes a listed exception: each case is planted in a small source tree of its own.
#   file_system_rule_test.sh <build folder>   (the build folder is not used)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# the line planted|what it is
CASES=(
  '#include <unistd.h>|the POSIX header'
  '#include <fcntl.h>|the open flags header'
  '#include <sys/stat.h>|the stat header'
  'void f(const P& p) { std::error_code ec; fs::remove(p, ec); }|a removal'
  'void f(const P& p) { fs::create_directories(p); }|new folders'
  'void f(const P& a, const P& b) { std::filesystem::rename(a, b); }|a rename'
  'void f(const P& a, const P& b) { fs::create_hard_link(a, b); }|a link by the standard library'
  'void f(const char* a, const char* b) { ::link(a, b); }|a link by POSIX'
  'void f(const P& p) { fs::permissions(p, fs::perms::owner_all); }|a mode change'
  'void f(const P& p, std::error_code& ec) { fs::last_write_time(p, fs::file_time_type::clock::now(), ec); }|a time change'
  'void f(const P& p) { std::ofstream out(p); }|a stream for writing'
  'void f(const char* p) { ::open(p, O_WRONLY | O_CREAT, 0644); }|an open for writing'
  'void f(const P& p) { std::ifstream in(p); }|a stream for reading'
  'void f(const char* p) { fopen(p, "rb"); }|an fopen for reading'
  'void f(const char* p, struct stat* st) { ::stat(p, st); }|a POSIX stat'
  'bool f(const P& p) { std::error_code ec; return fs::exists(p, ec); }|a look at a name'
  'bool f(const P& p) { std::error_code ec; return std::filesystem::is_regular_file(p, ec); }|a look at a kind'
  'auto f(const P& p) { return fs::file_size(p); }|a look at a size'
  'auto f(const P& p, std::error_code& ec) { return fs::last_write_time(p, ec); }|a look at a time'
  'void f(const P& p) { for (const auto& e : fs::directory_iterator(p)) (void)e; }|a listing'
  'void f(const P& p) { fs::recursive_directory_iterator it(p), end; }|a walk'
)

fail=0
for entry in "${CASES[@]}"; do
  IFS='|' read -r line what <<<"$entry"
  rm -rf "$WORK/tree" && mkdir -p "$WORK/tree/src/jobs" "$WORK/tree/src/platform"
  printf '%s\n' "$line" >"$WORK/tree/src/platform/local.cpp"
  if ! bash "$ROOT/cmake/file_system_rule.sh" "$WORK/tree" >/dev/null 2>&1; then
    echo "FAIL: $what refused inside src/platform/" >&2
    fail=1
  fi
  printf '%s\n' "$line" >"$WORK/tree/src/jobs/direct.cpp"
  if bash "$ROOT/cmake/file_system_rule.sh" "$WORK/tree" >/dev/null 2>&1; then
    echo "FAIL: $what taken outside src/platform/" >&2
    fail=1
  fi
done

# A listed exception passes; the same call elsewhere in its file's folder does not.
rm -rf "$WORK/tree" && mkdir -p "$WORK/tree/src/core"
printf '#include <unistd.h>\nvoid f() { ::write(2, "x", 1); }\n' >"$WORK/tree/src/core/fault_log.cpp"
bash "$ROOT/cmake/file_system_rule.sh" "$WORK/tree" >/dev/null 2>&1 || { echo "FAIL: a listed exception refused" >&2; fail=1; }
cp "$WORK/tree/src/core/fault_log.cpp" "$WORK/tree/src/core/other.cpp"
if bash "$ROOT/cmake/file_system_rule.sh" "$WORK/tree" >/dev/null 2>&1; then
  echo "FAIL: an exception taken for a file it does not list" >&2
  fail=1
fi

[ "$fail" = 0 ] && echo "ok: the file-system rule refuses every banned call outside src/platform/"
exit "$fail"
