#pragma once
// Files that take their name only when whole: written under a temporary name in the same folder
// through the checked writer, synced, checked, then renamed over the target (and the folder synced
// so the rename survives a power cut). On any failure the temporary file is removed and the target
// is left as it was; the error comes back as a WriteError (errno kept, the path that failed).
// Each writes through the FileSystem it is given (the App's). Safe from any thread; callers
// serialise writes to one target.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_writer.hpp"
#include "platform/write_error.hpp"

namespace tollmark::platform {

struct AtomicWriteOptions {
  int mode = 0644;          // permission bits of the new file
  int replace_tries = 1;    // rename attempts, with a short capped back-off between them
  bool durable = true;      // sync the file and its folder (off: whole or not at all, but a power cut may lose it)
};

// The name a file has while the checked writer writes it: "<target's name>.tollmark-<12 hex>.tmp"
// beside the target. Every temporary file of the program has this one form, so a start can tell
// what a killed program left from anything else in a folder.
std::filesystem::path temporary_name(const std::filesystem::path& target);
// True for a file name of that form.
bool is_temporary_name(const std::filesystem::path& file);
// The name a folder has while it is filled, before one rename gives it its own:
// "<target's name>.tollmark-<12 hex>.tmpdir" beside the target. Like the files' form, a name only
// the program makes, so a start removes what a killed program left and nothing else.
std::filesystem::path temporary_folder_name(const std::filesystem::path& target);
// True for a folder name of that form.
bool is_temporary_folder_name(const std::filesystem::path& folder);

// A file being written piece by piece that takes its name at commit().
class AtomicFile {
 public:
  AtomicFile(FileSystem& files, std::filesystem::path target, AtomicWriteOptions options = {});
  ~AtomicFile();  // removes the temporary file unless committed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes; the first error sticks (and is what commit() returns).
  WriteError write(std::string_view data);
  // Syncs and closes the temporary file, checks that `expected_bytes` (when given) were written,
  // then renames it over the target. The error, or none; on error nothing took the name.
  WriteError commit(std::optional<uint64_t> expected_bytes = std::nullopt);

  const std::filesystem::path& target() const { return target_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  uint64_t written() const { return writer_.written(); }
  // The writer of the temporary file, for callers that feed it themselves (a copy, a library).
  FileWriter& writer() { return writer_; }

 private:
  FileSystem& files_;
  std::filesystem::path target_;
  std::filesystem::path temp_;
  AtomicWriteOptions options_;
  FileWriter writer_;
  bool done_ = false;
};

// Writes `data` as the whole new content of `path`.
WriteError write_file_atomic(FileSystem& files, const std::filesystem::path& path, std::string_view data, const AtomicWriteOptions& options = {});

// Copies the file `from` to `to` (replacing it) through the checked writer, with the byte count
// checked against the source; keeps the source's modification time when `keep_time`.
WriteError copy_file_atomic(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to, const AtomicWriteOptions& options = {},
                            bool keep_time = false);

// Writes `data` as the whole content of the file `path` (a name the caller owns, for example a
// temporary one it renames itself), synced; a failed write removes it. With `options.exclusive`
// an existing file is never touched (the error is EEXIST then).
WriteError write_whole_file(FileSystem& files, const std::filesystem::path& path, std::string_view data, const OpenOptions& options = {});

// Copies `from` to the new file `to` (a temporary name the caller owns; replaced when there),
// synced and its length checked against the source; a failed copy removes `to`.
WriteError copy_file_checked(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to, const OpenOptions& options = {},
                             bool keep_time = false);

// Copies the bytes of `from` into an open writer (for callers that own the temporary name), read
// through the writer's file system.
WriteError copy_into(const std::filesystem::path& from, FileWriter& out);

// Renames `from` over `to` and syncs the folder (unless `sync` is false); the error (of the rename
// or of the folder's sync), or none.
WriteError rename_durably(FileSystem& files, const std::filesystem::path& from, const std::filesystem::path& to, int tries = 1, bool sync = true);

}  // namespace tollmark::platform
