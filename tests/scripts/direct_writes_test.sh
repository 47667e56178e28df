#!/usr/bin/env bash
# Every file write goes through the checked writer of src/platform/ (platform/file_writer.hpp,
# platform/atomic_file.hpp), and every new folder, removal and rename through platform/file_names.hpp,
# all on the App's platform::FileSystem, so a full or read-only disk is told truly and tests can make
# any of them fail. This lists each direct
# write outside it (a stream, fopen for writing, open() for writing, a raw write(), a standard copy,
# a library writing to a file name, a new folder, a removal, a rename) that is not one of the reasoned
# exceptions below, and fails when there is one.
#   direct_writes_test.sh <build folder>   (the build folder is not used)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$ROOT"

PATTERN='std::ofstream|[^i]ofstream[ (]|fopen\([^)]*"[wa+]|::open\([^;]*O_(WRONLY|RDWR|CREAT)|(fs|filesystem)::copy(_file)?\(|copy_file_range|(^|[^A-Za-z0-9_>])::p?write\(|QPDFWriter [a-z_]+\([^,()]+, |zip_open\(|write_to_file|fz_save_|pdf_save_document|(fs|filesystem)::(create_directories|create_directory|rename|remove|remove_all|resize_file)\(|(^|[^A-Za-z0-9_>.])::(rename|mkdir|rmdir|unlink|remove|truncate|ftruncate)\(|std::remove\("|std::rename\('

# path|text on the line|why it may write directly
ALLOWED=(
  'src/core/fault_log.cpp|::open(|the crash log is written from a signal handler, where only open() and write() are safe'
  'src/core/fault_log.cpp|::write(|the crash log is written from a signal handler, where only open() and write() are safe'
  'src/app/instance.cpp|O_CREAT|the single-instance lock file: locked, never written'
  'src/util/files.cpp|O_EXCL|create_unique_file claims a name with an empty file; the content goes through the checked writer'
  'src/preview/plates/preview_plates.cpp|QPDFWriter w(pdf, copy_name|a throwaway copy in the system temp folder for one render; a cut copy fails the render, which falls back to the original'
  'src/net/folder_check.cpp|O_CREAT|the test write that tells whether a network folder can be written; its outcome is the answer, nothing is kept'
  'src/net/folder_check.cpp|::write(|the test write that tells whether a network folder can be written'
  'src/net/folder_check.cpp|::rename(|the test rename that tells whether a network folder takes a replaced name'
  'src/net/folder_check.cpp|::unlink(|the removal of the folder test'"'"'s own check files; its outcome is the test'"'"'s answer'
  'src/preview/ink_channels/seam.cpp|std::filesystem::remove(|the same throwaway copy, handed over to the render that drops it'
  'src/preview/plates/preview_plates.cpp|fs::remove(|the throwaway copy in the system temp folder, outside the program'"'"'s folders; the system clears that folder'
)

found=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest#*:}"
  ok=0
  for entry in "${ALLOWED[@]}"; do
    IFS='|' read -r path text _ <<<"$entry"
    if [ "$file" = "$path" ] && [[ "$line" == *"$text"* ]]; then ok=1; break; fi
  done
  if [ "$ok" = 0 ]; then
    echo "direct write outside the checked writer: $hit" >&2
    found=1
  fi
done < <(grep -rnE --include='*.cpp' --include='*.hpp' "$PATTERN" src | grep -v '^src/platform/' | grep -vE '^[^:]+:[0-9]+:\s*//')

if [ "$found" = 1 ]; then
  echo "FAIL: write through platform/file_writer.hpp or platform/atomic_file.hpp (folders, removals and renames through platform/file_names.hpp), or list the exception with its reason here" >&2
  exit 1
fi
echo "ok: no direct file writes outside src/platform/ but the listed exceptions"
