/*
 * Builds whole-file reads, tree walks and yes-or-no looks out of the few primitives of a
 * FileSystem, holding nothing between calls. The simple questions fold any failure into false or
 * nullopt. Callers that must tell an absent name from a failing disk use the functions that return
 * an error code and sort it with names_nothing or look_failed, which split the errors along the
 * same line.
 */
#include "platform/file_reads.hpp"

#include <chrono>
#include <vector>

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t READ_CHUNK_BYTES = 1 << 16;  // one read of a whole-file read

// A failed look comes back as FileKind::other with the size untouched, which is why is_file and
// is_folder answer false on errors and file_size tests the kind before it uses the size.
FileKind kind_at(FileSystem& files, const fs::path& path, uint64_t* size = nullptr) {
  FileStatus st;
  if (files.status(path, st)) return FileKind::other;
  if (size) *size = st.size;
  return st.kind;
}

}  // namespace

std::error_code walk_folder(FileSystem& files, const fs::path& root, const std::function<bool(const WalkEntry&)>& visit,
                            WalkUnreadable unreadable) {
  std::vector<FolderEntry> entries;
  if (std::error_code ec = files.list_folder(root, entries)) {
    // The recursion passes through here too, so a refused folder at any depth ends only its own
    // branch.
    if (unreadable == WalkUnreadable::skip && ec == std::errc::permission_denied) return {};
    return ec;
  }
  for (const FolderEntry& e : entries) {
    const WalkEntry entry{root / e.name, e.kind};
    // The visitor is called before the kind is tested, so it sees every listed name. A link has
    // its own kind and is not entered, so links cannot lead the walk in circles.
    if (!visit(entry) || entry.kind != FileKind::folder) continue;
    if (std::error_code ec = walk_folder(files, entry.path, visit, unreadable)) return ec;
  }
  return {};
}

std::error_code read_whole_file(FileSystem& files, const fs::path& path, std::string& out) {
  out.clear();
  std::unique_ptr<ReadableFile> file;
  if (std::error_code ec = files.open_for_reading(path, file)) return ec;
  for (;;) {
    const size_t at = out.size();
    // Room for a full chunk is added and then cut back to what arrived. A file of 70000 bytes
    // takes reads of 65536 and 4464; one of exactly 65536 needs a second read that gets 0.
    out.resize(at + READ_CHUNK_BYTES);
    size_t got = 0;
    const std::error_code ec = file->read(out.data() + at, READ_CHUNK_BYTES, at, got);
    out.resize(at + got);
    if (ec) {
      out.clear();
      return ec;
    }
    if (got < READ_CHUNK_BYTES) return {};
  }
}

std::error_code first_read_error(FileSystem& files, const fs::path& path) {
  std::unique_ptr<ReadableFile> file;
  if (std::error_code ec = files.open_for_reading(path, file)) return ec;
  char first = 0;
  size_t got = 0;
  // The byte count is ignored, so an empty file gives no error. The read matters because an open
  // can succeed where reading fails, as with a folder on Linux.
  return file->read(&first, 1, 0, got);
}

bool read_fails(FileSystem& files, const fs::path& path) {
  const std::error_code ec = first_read_error(files, path);
  return ec && !names_nothing(ec);
}

std::optional<std::string> read_file(FileSystem& files, const fs::path& path) {
  std::string out;
  if (read_whole_file(files, path, out)) return std::nullopt;
  return out;
}

bool is_file(FileSystem& files, const fs::path& path) { return kind_at(files, path) == FileKind::file; }

bool is_folder(FileSystem& files, const fs::path& path) { return kind_at(files, path) == FileKind::folder; }

bool look_failed(const std::error_code& ec) {
  return ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
}

bool look_fails(FileSystem& files, const fs::path& path) {
  FileStatus st;
  return look_failed(files.status(path, st));
}

bool file_look_failed(const std::error_code& ec) {
  // These two extra codes are the ones file_status makes up itself for a name it could look at.
  return look_failed(ec) && ec != std::errc::is_a_directory && ec != std::errc::not_supported;
}

bool exists(FileSystem& files, const fs::path& path) {
  FileStatus st;
  return !files.status(path, st);
}

std::optional<uint64_t> file_size(FileSystem& files, const fs::path& path) {
  uint64_t size = 0;
  if (kind_at(files, path, &size) != FileKind::file) return std::nullopt;
  return size;
}

std::error_code file_status(FileSystem& files, const fs::path& path, FileStatus& st) {
  if (std::error_code ec = files.status(path, st)) return ec;
  if (st.kind == FileKind::file) return {};
  return std::make_error_code(st.kind == FileKind::folder ? std::errc::is_a_directory : std::errc::not_supported);
}

bool is_folder_itself(FileSystem& files, const fs::path& path) {
  FileStatus st;
  return !files.link_status(path, st) && st.kind == FileKind::folder;
}

bool names_nothing(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

int64_t write_time_ns(const FileStatus& status) {
  const auto sys = std::chrono::file_clock::to_sys(status.write_time);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
}

double epoch_seconds(fs::file_time_type time) {
  const auto since = fs::file_time_type::clock::to_sys(time).time_since_epoch();
  return std::chrono::duration<double>(since).count();
}

std::optional<uint64_t> available_bytes(FileSystem& files, const fs::path& path) {
  SpaceInfo space;
  if (files.free_space(path, space)) return std::nullopt;
  // The space open to ordinary users, which can be less than what is free.
  return space.available;
}

}  // namespace tollmark::platform
