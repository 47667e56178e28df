#!/usr/bin/env bash
# The file-system rule the build keeps: outside src/platform/ no code reaches the disk itself.
# Every write, new folder, removal, rename, link, mode or time change goes through the App's
# platform::FileSystem (platform/file_writer.hpp, atomic_file.hpp, file_names.hpp), and so do the
# reads it moved there (platform/file_reads.hpp), so a full or read-only disk is told truly and
# tests can fail any of them. Two checks, each with its reasoned exceptions below:
# - no #include of <fcntl.h>, <unistd.h> or <sys/stat.h> (the doors to direct calls);
# - no banned call: a stream or fopen for writing, open() for writing, a raw write(), a standard
#   copy, a library writing to a file name, a mutating std::filesystem call, a POSIX change of a
#   name, a mode or a time.
# The build runs it before compiling any folder library and stops on a finding.
#   file_system_rule.sh <source root>
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$ROOT"

INCLUDES='#include <(fcntl|unistd|sys/stat)\.h>'
FS='(std::)?(fs|filesystem)::'
CALLS='std::ofstream|[^i]ofstream[ (]|fopen\([^)]*"[wa+]|::open\([^;]*O_(WRONLY|RDWR|CREAT)|'"$FS"'copy(_file|_symlink)?\(|copy_file_range|(^|[^A-Za-z0-9_>])::p?write\(|QPDFWriter [a-z_]+\([^,()]+, |zip_open\(|write_to_file|fz_save_|pdf_save_document|'"$FS"'(create_directories|create_directory|create_hard_link|create_symlink|create_directory_symlink|rename|remove|remove_all|resize_file|permissions)\(|last_write_time\([^,()]+,[^,()]+(\(\))?,|(^|[^A-Za-z0-9_>.])::(rename|renameat2?|mkdir|rmdir|unlink|unlinkat|remove|truncate|ftruncate|link|linkat|symlink|chmod|fchmod|utimensat|futimens|mkstemp|mkdtemp)\(|std::remove\("|std::rename\('

# path|text on the line|why it may be there
ALLOWED_CALLS=(
  'src/core/fault_log.cpp|::open(|the crash log is written from a signal handler, where only open() and write() are safe'
  'src/core/fault_log.cpp|::write(|the crash log is written from a signal handler, where only open() and write() are safe'
  'src/app/instance.cpp|O_CREAT|the single-instance lock file: locked, never written'
  'src/preview/plates/preview_plates.cpp|QPDFWriter w(pdf, copy_name|a throwaway copy in the system temp folder for one render; a cut copy fails the render, which falls back to the original'
  'src/net/folder_check.cpp|O_CREAT|the test write that tells whether a network folder can be written; its outcome is the answer, nothing is kept'
  'src/net/folder_check.cpp|::write(|the test write that tells whether a network folder can be written'
  'src/net/folder_check.cpp|::rename(|the test rename that tells whether a network folder takes a replaced name'
  'src/net/folder_check.cpp|::unlink(|the removal of the folder test'"'"'s own check files; its outcome is the test'"'"'s answer'
  'src/net/folder_check.cpp|::utimensat(|the folder test'"'"'s stamp on its own check file; its outcome is the test'"'"'s answer'
  'src/preview/ink_channels/seam.cpp|std::filesystem::remove(|the same throwaway copy, handed over to the render that drops it'
  'src/preview/plates/preview_plates.cpp|fs::remove(|the throwaway copy in the system temp folder, outside the program'"'"'s folders; the system clears that folder'
  'src/preview/render/proxy_store.cpp|fs::last_write_time(path, fs::file_time_type::clock::now()|a cache file'"'"'s use stamp for its eviction order; a stamp not set costs an earlier eviction only'
  'src/preview/render/thumb_disk_cache.cpp|fs::last_write_time(*path, fs::file_time_type::clock::now()|a cache file'"'"'s use stamp for its eviction order; a stamp not set costs an earlier eviction only'
)

# path|header|why it may be included
ALLOWED_INCLUDES=(
  'src/core/fault_log.cpp|fcntl.h unistd.h|the crash log, written from a signal handler'
  'src/app/instance.cpp|fcntl.h unistd.h|the single-instance lock (flock)'
  'src/net/folder_check.cpp|fcntl.h sys/stat.h unistd.h|the network folder test writes and stamps its own check files'
  'src/app/leftover_sweep.cpp|unistd.h|process calls only (getpid)'
  'src/app/main_sequence.cpp|unistd.h|process calls only (getpid, isatty, _exit)'
  'src/core/exit_path.cpp|unistd.h|process calls only (getpid, _exit)'
  'src/core/startup_guard.cpp|unistd.h|the start marker written from a signal-safe path (getpid, open, write)'
  'src/core/app.cpp|unistd.h|process calls only'
  'src/net/folder_report.cpp|unistd.h|host calls only (gethostname)'
  'src/isi/isi_naming.cpp|unistd.h|host calls only (gethostname)'
  'src/designer/segment/segment_model.cpp|unistd.h|process calls only (getuid)'
  'src/web/server.cpp|unistd.h|sockets closed (close)'
  'src/web/http_connection.cpp|unistd.h|sockets closed (close)'
  'src/net/publish.cpp|unistd.h|process calls only (getpid: the owner in a temporary copy'"'"'s name)'
  'src/core/connection.cpp|sys/stat.h unistd.h|the connection pool'"'"'s stamp of the database file SQLite opens itself; not yet on the FileSystem'
)

code_lines() {  # grep -nE over the sources outside src/platform/, comment lines left out
  grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' "$1" src 2>/dev/null |
    grep -v '^src/platform/' | grep -vE '^[^:]+:[0-9]+:\s*//' || true
}

found=0
while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest#*:}"
  ok=0
  for entry in "${ALLOWED_CALLS[@]}"; do
    IFS='|' read -r path text _ <<<"$entry"
    if [ "$file" = "$path" ] && [[ "$line" == *"$text"* ]]; then ok=1; break; fi
  done
  if [ "$ok" = 0 ]; then
    echo "direct file-system call outside src/platform/: $hit" >&2
    found=1
  fi
done < <(code_lines "$CALLS")

while IFS= read -r hit; do
  [ -n "$hit" ] || continue
  file="${hit%%:*}"
  header="$(sed -nE 's/.*#include <([a-z/]+\.h)>.*/\1/p' <<<"$hit")"
  ok=0
  for entry in "${ALLOWED_INCLUDES[@]}"; do
    IFS='|' read -r path headers _ <<<"$entry"
    if [ "$file" = "$path" ] && [[ " ${headers//,/ } " == *" $header "* ]]; then ok=1; break; fi
  done
  if [ "$ok" = 0 ]; then
    echo "direct file-system header outside src/platform/: $hit" >&2
    found=1
  fi
done < <(code_lines "$INCLUDES")

if [ "$found" = 1 ]; then
  echo "FAIL: reach the disk through the App's platform::FileSystem (platform/file_writer.hpp, atomic_file.hpp," \
       "file_names.hpp, file_reads.hpp), or list the exception with its reason in cmake/file_system_rule.sh" >&2
  exit 1
fi
echo "ok: no direct file-system call outside src/platform/ but the listed exceptions"
