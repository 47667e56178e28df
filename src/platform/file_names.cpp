#include "platform/file_names.hpp"

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file_reads.hpp"
#include "util/ids.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

// Something may be at `path`: only a name that is surely not there is not (a look that fails says
// nothing, and the change itself then tells).
bool there(FileSystem& files, const fs::path& path) {
  FileStatus st;
  const std::error_code ec = files.link_status(path, st);
  return !names_nothing(ec);
}



// A name made or removed is an entry of its parent: synced there, so that the change (and what is
// saved inside a new folder later) survives a power cut.
WriteError sync_parent(FileSystem& files, const fs::path& path) {
  return sync_names(files, path.parent_path().empty() ? fs::path(".") : path.parent_path());
}

}  // namespace

WriteError make_folders(FileSystem& files, const fs::path& dir) {
  if (is_folder(files, dir)) return {};
  // The missing steps, outermost first.
  std::vector<fs::path> missing;
  for (fs::path p = dir.lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (is_folder(files, p)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->filename().empty()) continue;  // "a/b/" names "a/b"
    const std::error_code ec = files.make_folder(*it);
    if (ec == std::errc::file_exists && is_folder(files, *it)) continue;  // made meanwhile by another thread
    if (ec) return {ec, *it};
    if (WriteError err = sync_parent(files, *it)) return err;
  }
  return {};
}

WriteError sync_names(FileSystem& files, const fs::path& dir) {
  if (std::error_code ec = files.sync_folder(dir)) return {ec, dir};
  return {};
}

WriteError make_new_folder(FileSystem& files, const fs::path& dir) {
  if (there(files, dir)) return {std::make_error_code(std::errc::file_exists), dir};
  if (std::error_code ec = files.make_folder(dir)) return {ec, dir};
  return sync_parent(files, dir);
}

WriteError remove_file(FileSystem& files, const fs::path& path) {
  if (!there(files, path)) return {};
  std::error_code ec = files.remove(path);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();  // gone meanwhile
  return {ec, path};
}

WriteError remove_tree(FileSystem& files, const fs::path& path) {
  if (!there(files, path)) return {};
  if (std::error_code ec = files.remove_tree(path)) return {ec, path};
  return {};
}

WriteError remove_durably(FileSystem& files, const fs::path& path) {
  if (WriteError err = remove_file(files, path)) return err;
  return sync_parent(files, path);
}

WriteError remove_tree_durably(FileSystem& files, const fs::path& path) {
  if (WriteError err = remove_tree(files, path)) return err;
  return sync_parent(files, path);
}

WriteError rename_file(FileSystem& files, const fs::path& from, const fs::path& to) {
  if (std::error_code ec = files.rename(from, to)) return {ec, to};
  return {};
}

WriteError link_file(FileSystem& files, const fs::path& from, const fs::path& to) {
  if (std::error_code ec = files.link(from, to)) return {ec, to};
  return {};
}

bool cannot_link(const WriteError& error) {
  const std::error_code& ec = error.code;
  return ec == std::errc::cross_device_link || ec == std::errc::too_many_links || ec == std::errc::operation_not_permitted ||
         ec == std::errc::operation_not_supported || ec == std::errc::function_not_supported;
}

WriteError set_file_mode(FileSystem& files, const fs::path& path, int mode) {
  if (const std::error_code ec = files.set_mode(path, mode)) return {ec, path};
  return {};
}

WriteError set_file_times(FileSystem& files, const fs::path& path, double stamp) {
  const auto since = std::chrono::round<std::chrono::system_clock::duration>(std::chrono::duration<double>(stamp));
  const auto at = fs::file_time_type::clock::from_sys(std::chrono::system_clock::time_point(since));
  if (const std::error_code ec = files.set_times(path, at, at)) return {ec, path};
  return {};
}

WriteError create_unique_file(FileSystem& files, const fs::path& dir, std::string_view prefix, std::string_view suffix, fs::path& made) {
  made.clear();
  constexpr int TRIES = 100;  // random names taken before the folder counts as full of them
  WriteError err{std::make_error_code(std::errc::file_exists), dir};
  for (int attempt = 0; attempt < TRIES; ++attempt) {
    const fs::path candidate = dir / (std::string(prefix) + util::random_hex(8) + std::string(suffix));
    std::unique_ptr<WritableFile> file;
    err = {files.open_for_writing(candidate, OpenFor::new_file, 0600, file), candidate};
    if (err.code == std::errc::file_exists) continue;
    if (err) return err;
    err = {file->close(), candidate};
    if (err) {
      files.remove(candidate);  // the close's error is the one told
      return err;
    }
    made = candidate;
    return {};
  }
  return err;
}

}  // namespace tollmark::platform
