#pragma once
// How the designer writes its files. Nothing is ever rewritten in place: a new file is written
// under the program's temporary name beside its target (platform::temporary_name), synced, and renamed over the
// target, so a version or a send that shares a file through a hard link never changes with the
// design. A failed write leaves no temporary file behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

// The temporary name of a write to `target` (platform::temporary_name: a form only the program
// makes, swept at the start).
fs::path temp_name_for(const fs::path& target);

// A file of the designer's own that could not be read: the read's own error (a permission, a folder
// where the file should be, an input/output error), or a content that is no JSON (EILSEQ). The
// designer's routes answer it as a JSON error naming the reason, never the path.
class FileUnreadable : public fs::filesystem_error {
 public:
  FileUnreadable(const fs::path& path, std::error_code ec);
  // The reason in words, without the path ("Permission denied", "the file's content is damaged").
  std::string reason() const;
};

// A JSON file read through `files` and parsed; throws FileUnreadable when it cannot be read or parsed.
Json read_json_file(platform::FileSystem& files, const fs::path& path);

// The names in the folder `dir` (a link not followed), none when nothing is there or it is no
// folder; throws fs::filesystem_error when it cannot be looked at or listed.
std::vector<platform::FolderEntry> folder_entries(platform::FileSystem& files, const fs::path& dir);

// The bytes of the regular files in `dir` and its folders (links not followed, at most
// FOLDER_BYTES_DEPTH_MAX folders deep); 0 when nothing is there. Throws fs::filesystem_error when a
// folder cannot be listed.
constexpr int FOLDER_BYTES_DEPTH_MAX = 8;
uint64_t folder_bytes(platform::FileSystem& files, const fs::path& dir);

// True when the name `path` itself (a link not followed) is a regular file.
bool is_plain_file(platform::FileSystem& files, const fs::path& path);

// Whether one of the designer's stored files is at `path`: false when nothing is there (or, with
// `follow_links` false, a link is); throws FileUnreadable when the look fails or something else
// stands in its place (a folder: EISDIR), never taking a file the disk cannot show for none.
bool stored_file_at(platform::FileSystem& files, const fs::path& path, bool follow_links = true);

// Writes a JSON value compactly (members in their order, non-ASCII as itself, UTF-8) to `path`
// through the program's atomic writer on `files`; creates the folder first. Throws on failure.
void write_json_file(platform::FileSystem& files, const fs::path& path, const Json& data);

// A new content for `target`, written and synced under a temporary name; commit() renames it over
// the target, all through `files`. Without commit() the temporary file is removed when the object
// goes.
class StagedFile {
 public:
  // Creates the target's folder and writes `data`; throws fs::filesystem_error on failure.
  StagedFile(platform::FileSystem& files, const fs::path& target, std::string_view data);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Moves the new content into place in one rename (and syncs the folder); throws on failure.
  void commit();

 private:
  platform::FileSystem& files_;
  fs::path target_, temp_;
  bool done_ = false;
};

// Makes `dst` hold what `src` holds, sharing storage when it can: a hard link; when the disk cannot
// link there (another disk, no links on it) or `dst` is another file, a copy (content, permission
// bits and times) written under a temporary name and renamed over `dst`, all through the App's file
// system. Nothing happens when `dst` already is `src`'s file. A link refused by a full or failing
// disk, or a failed copy, throws platform::WriteFailed. `before_copy`, when given, is told the bytes
// of a copy before it is written (it may throw to refuse it: nothing is copied then).
void link_or_copy(core::App& app, const fs::path& src, const fs::path& dst,
                  const std::function<void(uint64_t)>& before_copy = nullptr);

// Copies `src` to `dst` under a temporary name and renames it into place through `files`, keeping
// permission bits and times; throws on failure (the temporary file is removed).
void copy_then_rename(platform::FileSystem& files, const fs::path& src, const fs::path& dst);

}  // namespace tollmark::designer
