#pragma once
// Reads made through the FileSystem they are given (the App's), so that a test can fail them or
// serve them from memory: a whole file, a look at a name's kind or size. Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "platform/file_system.hpp"

namespace tollmark::platform {

// The whole file at `path` into `out` (emptied first); the error of its open or of a read.
std::error_code read_whole_file(FileSystem& files, const std::filesystem::path& path, std::string& out);

// The error of opening the file at `path` and reading its first byte; none when it reads (an
// empty file too): whether a file that could not be taken in can be read at all.
std::error_code first_read_error(FileSystem& files, const std::filesystem::path& path);
// True when that error is another than nothing being at `path`: a file there (or a name whose look
// fails) that cannot be read.
bool read_fails(FileSystem& files, const std::filesystem::path& path);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(FileSystem& files, const std::filesystem::path& path);

// True when `path` is a file (a link followed) / a folder; false also when it cannot be looked at.
bool is_file(FileSystem& files, const std::filesystem::path& path);
bool is_folder(FileSystem& files, const std::filesystem::path& path);
// True when something is at `path` (a link followed); false also when it cannot be looked at.
bool exists(FileSystem& files, const std::filesystem::path& path);

// True when a look at a name (its status) failed for another reason than nothing being there (a
// disk or share that errors): what is there is not known, never to be taken for "no file".
bool look_failed(const std::error_code& ec);
// The same for a look at `path` made now.
bool look_fails(FileSystem& files, const std::filesystem::path& path);
// The same for file_status's error: a folder or another kind at the name is no failed look.
bool file_look_failed(const std::error_code& ec);

// The length of the file at `path`, or nullopt when it is no file or cannot be looked at.
std::optional<uint64_t> file_size(FileSystem& files, const std::filesystem::path& path);

// The status of the file at `path` (a link followed) into `st`; is_a_directory for a folder there,
// not_supported for another kind, or the look's own error.
std::error_code file_status(FileSystem& files, const std::filesystem::path& path, FileStatus& st);

// True when `path` is a folder itself, not a link to one; false also when it cannot be looked at.
bool is_folder_itself(FileSystem& files, const std::filesystem::path& path);

// The bytes this user may still write on the disk that holds `path`, or nullopt when the disk
// cannot tell (its writes then tell a full disk themselves).
std::optional<uint64_t> available_bytes(FileSystem& files, const std::filesystem::path& path);

// True when a look's error says nothing is at the name: no such name, or a name on its way that is
// no folder. Any other error (a disk or share that fails) says nothing of what is there.
bool names_nothing(const std::error_code& ec);

// One name met by walk_folder: its path (the root's joined with the names below it) and its kind
// (a link not followed).
struct WalkEntry {
  std::filesystem::path path;
  FileKind kind = FileKind::other;
};

// What walk_folder does with a folder it cannot list.
enum class WalkUnreadable {
  stop,  // the walk ends with its error
  skip,  // one refused (EACCES) is passed over, as if empty; any other error ends the walk
};

// Walks the tree under `root` depth first, each name told to `visit` before what is below it: a
// folder (never a link) is entered when `visit` answers true for it (its answer for anything else
// is not used). Answers the error of the first listing that ends the walk (the root's included),
// the names met before it told already.
std::error_code walk_folder(FileSystem& files, const std::filesystem::path& root,
                            const std::function<bool(const WalkEntry&)>& visit,
                            WalkUnreadable unreadable = WalkUnreadable::stop);

// A name's modification time in nanoseconds since 1970, as stat(2)'s st_mtim tells it (the
// version stamp that caches keyed by a file's size and time keep).
int64_t write_time_ns(const FileStatus& status);

// A file time as seconds since the epoch (to the nanosecond), as the program keeps file times.
double epoch_seconds(std::filesystem::file_time_type time);

}  // namespace tollmark::platform
