#include "platform/recycle_bin.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_writer.hpp"
#include "util/time.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

WriteError errno_of(int err, const fs::path& path) { return {std::error_code(err, std::generic_category()), path}; }

WriteError sync_folder_of(FileSystem& files, const fs::path& path) {
  return sync_names(files, path.parent_path().empty() ? fs::path(".") : path.parent_path());
}

// The record the bin keeps of where a file came from and when it went.
std::string trash_info(const fs::path& from) {
  return "[Trash Info]\nPath=" + from.string() + "\nDeletionDate=" + util::now_local("%Y-%m-%dT%H:%M:%S") + "\n";
}

}  // namespace

std::optional<fs::path> trash_folder() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "Trash";
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".local" / "share" / "Trash";
  return std::nullopt;
}

WriteError move_to_trash(FileSystem& files, const fs::path& path) {
  FileStatus st;
  if (std::error_code ec = files.link_status(path, st)) return {ec, path};
  if (st.kind == FileKind::folder) return errno_of(EISDIR, path);
  const auto trash = trash_folder();
  if (!trash) return errno_of(ENOTDIR, path);
  const fs::path kept = trash->lexically_normal() / "files", records = trash->lexically_normal() / "info";
  if (WriteError err = make_folders(files, kept)) return err;
  if (WriteError err = make_folders(files, records)) return err;
  // The record is written first under a name no other file of the bin has (made exclusively), so
  // two removals of files of one name never take the same one.
  const std::string base = path.filename().string();
  const fs::path from = path.is_absolute() ? path : fs::absolute(path);
  for (int i = 1; i <= TRASH_NAME_TRIES; ++i) {
    const std::string name = i == 1 ? base : base + "." + std::to_string(i);
    const fs::path record = records / (name + ".trashinfo"), target = kept / name;
    FileStatus taken;
    if (!files.link_status(target, taken)) continue;
    OpenOptions exclusive;
    exclusive.exclusive = true;
    if (WriteError err = write_whole_file(files, record, trash_info(from), exclusive)) {
      if (err.code == std::errc::file_exists) continue;
      return err;
    }
    std::error_code moved = files.rename_new(path, target);
    if (moved == std::errc::cross_device_link) {
      // Another disk: a checked copy, then the removal of the file (the copy goes when it fails).
      if (WriteError copied = copy_file_checked(files, path, target, exclusive, true)) {
        (void)remove_file(files, record);
        return copied;
      }
      if (WriteError removed = remove_durably(files, path)) {
        (void)remove_file(files, target);
        (void)remove_file(files, record);
        return removed;
      }
      return {};
    }
    if (moved == std::errc::file_exists) {  // taken meanwhile
      (void)remove_file(files, record);
      continue;
    }
    if (moved) {
      (void)remove_file(files, record);
      return {moved, path};
    }
    // The file's folder no longer names it, and the bin does, once this is answered.
    if (WriteError err = sync_folder_of(files, target)) return err;
    return sync_folder_of(files, path);
  }
  return errno_of(EEXIST, path);
}

}  // namespace tollmark::platform
