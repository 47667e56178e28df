#!/usr/bin/env bash
# The file-system rule the build keeps: outside src/platform/ no code reaches the disk itself.
# Every write, new folder, removal, rename, link, mode or time change goes through the App's
# platform::FileSystem (platform/file_writer.hpp, atomic_file.hpp, file_names.hpp), and so does
# every read of a file's bytes or a look at its kind and size by a POSIX call (platform/file_reads.hpp,
# file_digest.hpp), so a full or read-only disk is told truly and tests can fail any of them. Two
# checks, each with its reasoned exceptions below:
# - no #include of <fcntl.h>, <unistd.h> or <sys/stat.h> (the doors to direct calls);
# - no banned call: a stream or fopen for writing, open() for writing, a raw write(), a standard
#   copy, a library writing to a file name, a mutating std::filesystem call, a POSIX change of a
#   name, a mode or a time; and for reading: an input stream, any fopen(), a POSIX open(), read(),
#   stat() or listing, or a library opening a file by its name; and a std::filesystem look at a
#   name's kind, size or time, its real path or its disk's free space, or a listing of a folder.
# The build runs it before compiling any folder library and stops on a finding.
#   file_system_rule.sh <source root>
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$ROOT"

INCLUDES='#include <(fcntl|unistd|sys/stat)\.h>'
FS='(std::)?(fs|filesystem)::'
CALLS='std::ofstream|[^i]ofstream[ (]|fopen\([^)]*"[wa+]|::open\([^;]*O_(WRONLY|RDWR|CREAT)|'"$FS"'copy(_file|_symlink)?\(|copy_file_range|(^|[^A-Za-z0-9_>])::p?write\(|QPDFWriter [a-z_]+\([^,()]+, |zip_open\(|write_to_file|fz_save_|pdf_save_document|'"$FS"'(create_directories|create_directory|create_hard_link|create_symlink|create_directory_symlink|rename|remove|remove_all|resize_file|permissions)\(|last_write_time\([^,()]+,[^,()]+(\(\))?,|(^|[^A-Za-z0-9_>.])::(rename|renameat2?|mkdir|rmdir|unlink|unlinkat|remove|truncate|ftruncate|link|linkat|symlink|chmod|fchmod|utimensat|futimens|mkstemp|mkdtemp)\(|std::remove\("|std::rename\('
READS='std::(i|)fstream|(^|[^A-Za-z0-9_])(i|)fstream[ (<]|fopen\(|util::read_file\(|(^|[^A-Za-z0-9_>.])::(open|openat|read|pread|readv|stat|lstat|fstat|fstatat|statx|access|faccessat|readlink|opendir|scandir)\(|processFile\(|new_from_file\(|pdf_open_document\(|fz_open_document\(|fz_open_file\(|sqlite3_open|\.load_file\(|cmsOpenProfileFromFile\('
LOOKS="$FS"'(exists|is_regular_file|is_directory|is_symlink|is_empty|file_size|last_write_time|status|symlink_status|canonical|weakly_canonical|read_symlink|space)\(|'"$FS"'(recursive_)?directory_iterator([^:A-Za-z_]|$)'

# path|text on the line|why it may be there
ALLOWED_CALLS=(
  'src/core/fault_log.cpp|::open(|the crash log is written from a signal handler, where only open() and write() are safe'
  'src/core/fault_log.cpp|::write(|the crash log is written from a signal handler, where only open() and write() are safe'
  'src/app/instance.cpp|O_CREAT|the single-instance lock file: locked, never written'
  'src/net/folder_check.cpp|O_CREAT|the test write that tells whether a network folder can be written; its outcome is the answer, nothing is kept'
  'src/net/folder_check.cpp|::write(|the test write that tells whether a network folder can be written'
  'src/net/folder_check.cpp|::rename(|the test rename that tells whether a network folder takes a replaced name'
  'src/net/folder_check.cpp|::unlink(|the removal of the folder test'"'"'s own check files; its outcome is the test'"'"'s answer'
  'src/net/folder_check.cpp|::utimensat(|the folder test'"'"'s stamp on its own check file; its outcome is the test'"'"'s answer'
  'src/app/test_only_control.cpp|std::ifstream in(control|the control file of a test-only fault, the switch of the faults the program'"'"'s file system makes: read from the disk itself, so that no fault of it hides the switch'
  'src/net/folder_check.cpp|::stat(local_.c_str()|the network folder test looks at the folder itself, on its own deadline; its outcome is the test'"'"'s answer'
  'src/net/folder_check.cpp|::stat(test_file_.c_str()|the network folder test reads the time of its own check file; its outcome is the test'"'"'s answer'
  'src/net/folder_check.cpp|::stat(check_file_.c_str()|the network folder test reads back the stamp on its own check file; its outcome is the test'"'"'s answer'
  'src/net/folder_check.cpp|::lstat(f.c_str()|the network folder test looks for its own check files before removing them'
  'src/core/connection.cpp|sqlite3_open_v2(|SQLite opens the database by its name itself; its file layer asks the App'"'"'s file system before each change (database_change)'
  'src/preview/mupdf_rasteriser.cpp|pdf_open_document(|MuPDF reads the PDF by its name itself (a failed read is its error, which the render tells)'
  'src/pdf/qpdf_io.cpp|processFile(|the PDF adapter, through which every PDF is opened: QPDF reads the file by its name itself (a failed read throws PdfError, which the caller tells)'
  'src/designer/place/image_source.cpp|new_from_file(|libvips reads the image by its name itself (a failed read is its error, which the caller tells)'
  'src/prep/artboard/artboard_store.cpp|new_from_file(|libvips reads the image by its name itself (a failed read is its error, which the caller tells)'
  'src/prep/raster_io.cpp|new_from_file(|libvips reads the image by its name itself (a failed read is its error, which the caller tells)'
  'src/net/folder_probe.cpp|fs::is_directory(platform::local_path(path), ec)|whether a local folder is there to be used, on the machine'"'"'s own disk: its callers then list it through the App'"'"'s file system and tell that listing'"'"'s error'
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
  'src/designer/segment/segment_model.cpp|unistd.h|process calls only (getuid)'
  'src/web/server.cpp|unistd.h|sockets closed (close)'
  'src/web/http_connection.cpp|unistd.h|sockets closed (close)'
  'src/net/publish.cpp|unistd.h|process calls only (getpid: the owner in a temporary copy'"'"'s name)'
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
done < <(code_lines "$CALLS|$READS|$LOOKS")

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
       "file_names.hpp, file_reads.hpp, file_digest.hpp), or list the exception with its reason in cmake/file_system_rule.sh" >&2
  exit 1
fi
echo "ok: no direct file-system call outside src/platform/ but the listed exceptions"
