#include "platform/file_names.hpp"

#include <cerrno>
#include <system_error>
#include <vector>

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

bool there(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A name made or removed is an entry of its parent: synced there, so that the change (and what is
// saved inside a new folder later) survives a power cut.
WriteError sync_parent(FileSystem& files, const fs::path& path) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  if (std::error_code ec = files.sync_folder(parent)) return {ec, parent};
  return {};
}

}  // namespace

WriteError make_folders(FileSystem& files, const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  // The missing steps, outermost first.
  std::vector<fs::path> missing;
  for (fs::path p = dir.lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (fs::is_directory(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (it->filename().empty()) continue;  // "a/b/" names "a/b"
    ec = files.make_folder(*it);
    if (ec == std::errc::file_exists && fs::is_directory(*it)) continue;  // made meanwhile by another thread
    if (ec) return {ec, *it};
    if (WriteError err = sync_parent(files, *it)) return err;
  }
  return {};
}

WriteError make_new_folder(FileSystem& files, const fs::path& dir) {
  if (there(dir)) return {std::make_error_code(std::errc::file_exists), dir};
  if (std::error_code ec = files.make_folder(dir)) return {ec, dir};
  return sync_parent(files, dir);
}

WriteError remove_file(FileSystem& files, const fs::path& path) {
  if (!there(path)) return {};
  std::error_code ec = files.remove(path);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();  // gone meanwhile
  return {ec, path};
}

WriteError remove_tree(FileSystem& files, const fs::path& path) {
  if (!there(path)) return {};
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

}  // namespace tollmark::platform
