#include "designer/data_folder.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::designer {
namespace {

// The kind of the name `p` itself (a link not followed), nullopt when nothing is there; throws
// fs::filesystem_error when it cannot be looked at.
std::optional<platform::FileKind> kind_no_follow(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  const std::error_code ec = files.link_status(p, st);
  if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
  if (ec) throw fs::filesystem_error("cannot look at", p, ec);
  return st.kind;
}

// Copies the file, or the folder with everything below it, `src` to the new name `dst` through
// `files`. The designer never makes a symbolic link in its data: one found there is not followed
// nor copied. Throws on failure.
void copy_tree(platform::FileSystem& files, const fs::path& src, const fs::path& dst) {
  platform::FileStatus st;
  if (const std::error_code ec = files.link_status(src, st)) throw fs::filesystem_error("cannot look at", src, ec);
  if (st.kind == platform::FileKind::link) {
    log::warning("Designer data: a symbolic link is not moved: " + src.string());
  } else if (st.kind == platform::FileKind::folder) {
    platform::throw_if_failed(platform::make_new_folder(files, dst));
    std::vector<platform::FolderEntry> entries;
    if (const std::error_code ec = files.list_folder(src, entries)) throw fs::filesystem_error("cannot list", src, ec);
    for (const auto& e : entries) copy_tree(files, src / e.name, dst / e.name);
  } else if (st.kind == platform::FileKind::file) {
    platform::OpenOptions options;
    options.mode = st.mode & 07777;
    options.exclusive = true;
    platform::throw_if_failed(platform::copy_file_checked(files, src, dst, options, true));
  }
}

// Moves one entry: a rename, or across volumes a copy under a temporary name, a rename, and the
// removal of the source.
void move_entry(platform::FileSystem& files, const fs::path& src, const fs::path& dst) {
  platform::throw_if_failed(platform::make_folders(files, dst.parent_path()));
  std::error_code ec;
  ec = platform::rename_file(files, src, dst).code;
  if (!ec) return;
  if (ec != std::errc::cross_device_link) throw fs::filesystem_error("cannot move", src, dst, ec);
  const fs::path temp = temp_name_for(dst);
  try {
    copy_tree(files, src, temp);
    platform::throw_if_failed(platform::rename_file(files, temp, dst));
  } catch (...) {
    if (const platform::WriteError err = platform::remove_tree(files, temp))
      log::warning("Designer data: could not remove a copy not moved: " + err.describe());
    throw;
  }
  // The data is in its new place; an old copy left behind is never read again.
  if (const platform::WriteError err = platform::remove_tree_durably(files, src))
    log::warning("Designer data: could not remove the moved data from its old place: " + err.describe());
}

}  // namespace

void migrate_designer_data(platform::FileSystem& files, const fs::path& old_dir, const fs::path& new_dir) {
  for (const char* entry : DESIGNER_DATA_ENTRIES)
    if (kind_no_follow(files, new_dir / entry)) return;
  std::vector<std::pair<fs::path, fs::path>> plan;
  for (const char* entry : DESIGNER_DATA_ENTRIES) {
    const fs::path src = old_dir / entry;
    if (std::string(entry) == "docs") {
      if (!platform::is_folder(files, src)) continue;
      std::vector<platform::FolderEntry> entries;
      if (const std::error_code ec = files.list_folder(src, entries)) throw fs::filesystem_error("cannot list", src, ec);
      std::vector<fs::path> items;
      for (const auto& e : entries) items.push_back(src / e.name);
      std::sort(items.begin(), items.end());
      for (const auto& item : items)
        if (is_doc_id(item.filename().string()) && kind_no_follow(files, item) == platform::FileKind::folder)
          plan.emplace_back(item, new_dir / "docs" / item.filename());
    } else if (kind_no_follow(files, src)) {
      plan.emplace_back(src, new_dir / entry);
    }
  }
  if (plan.empty()) return;
  std::vector<std::string> moved;
  for (const auto& [src, dst] : plan) {
    try {
      move_entry(files, src, dst);
      moved.push_back(dst.lexically_relative(new_dir).string());
    } catch (const fs::filesystem_error& e) {
      log::warning("Designer data: could not move " + src.string() + " to " + dst.string() + ": " + e.code().message());
    }
  }
  log::info("Designer data moved from " + old_dir.string() + " to " + new_dir.string() + ": " + util::join(moved, ", "));
}

fs::path DataFolder::root() {
  const fs::path root = app_.db.path().parent_path() / DESIGNER_DATA_DIR;
  const std::string key = platform::path_key(root.string());
  std::shared_ptr<std::atomic<bool>> flag;
  {
    util::MutexLock lk(mu_);
    auto& slot = checked_[key];
    if (!slot) slot = std::make_shared<std::atomic<bool>>(false);
    flag = slot;
    if (flag->load(std::memory_order_acquire)) return root;
    // First lookup of this folder: move the older data while holding the lock, so that every
    // other caller waits until the move has finished.
    migrate_designer_data(app_.files(), app_.paths.base_dir / "designer", root);
    flag->store(true, std::memory_order_release);
  }
  return root;
}

fs::path designer_data_root(core::App& app) { return app.service<DataFolder>()->root(); }

}  // namespace tollmark::designer
