#include "db/file_library.hpp"

#include <optional>
#include <vector>

#include "core/app.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_digest.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "platform/folders_made.hpp"
#include "platform/paths.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::db {

namespace fs = std::filesystem;

namespace {

constexpr const char* FALLBACK_DISPLAY_NAME = "file.pdf";

bool ends_with_pdf(const std::string& s) {
  return s.size() >= 4 && util::iequals(std::string_view(s).substr(s.size() - 4), ".pdf");
}

// The first object file of an object folder in name order (lower case), skipping temporary copies.
// A folder that is not there holds none; one that cannot be listed throws (the store fails).
std::optional<fs::path> existing_object(platform::FileSystem& files, const fs::path& dir) {
  std::vector<platform::FolderEntry> listed;
  const std::error_code ec = files.list_folder(dir, listed);
  if (platform::names_nothing(ec)) return std::nullopt;
  if (ec) throw fs::filesystem_error("list", dir, ec);
  std::vector<std::pair<std::string, fs::path>> entries;
  for (const auto& e : listed)
    if (e.kind == platform::FileKind::file) entries.emplace_back(util::to_lower(e.name), dir / e.name);
  std::sort(entries.begin(), entries.end());
  for (const auto& [lower, p] : entries) {
    std::string name = p.filename().string();
    if (platform::is_temporary_name(p) || name.rfind(LIBRARY_LEGACY_TEMP_PREFIX, 0) == 0) continue;
    return p;
  }
  return std::nullopt;
}

// Removes a temporary copy that failed or that another store made needless; one left behind only
// takes room and never becomes an object (its name is skipped).
void drop_temp(platform::FileSystem& files, const fs::path& tmp) {
  if (const platform::WriteError err = platform::remove_file(files, tmp))
    log::warning("library: could not remove " + tmp.filename().string() + ": " + err.describe());
}

// Copies content and modification time into a new temporary file of the object folder, every write
// checked (a full disk is told as such); a failed copy removes its temporary file.
fs::path copy_to_temp(platform::FileSystem& files, const fs::path& src, const fs::path& target) {
  platform::throw_if_failed(platform::make_folders(files, target.parent_path()));
  fs::path tmp = platform::temporary_name(target);
  platform::throw_if_failed(platform::copy_file_checked(files, src, tmp, platform::OpenOptions{0644, true}, true));
  platform::FileStatus st;
  std::error_code ec = files.status(src, st);
  platform::WriteError err{ec, src};
  if (!ec) err = platform::set_file_mode(files, tmp, st.mode);
  if (err) {
    drop_temp(files, tmp);
    platform::throw_if_failed(err);
  }
  return tmp;
}

}  // namespace

uint64_t LibraryLock::note_handed_out(const std::string& object_dir) {
  recent_[object_dir] = HandOut{std::chrono::steady_clock::now(), ++hand_outs_};
  return hand_outs_;
}

bool LibraryLock::last_handed_out_by(const std::string& object_dir, uint64_t number) {
  auto it = recent_.find(object_dir);
  return it != recent_.end() && it->second.number == number;
}

bool LibraryLock::handed_out_lately(const std::string& object_dir) {
  const auto now = std::chrono::steady_clock::now();
  const auto grace = std::chrono::duration<double>(grace_s_);
  for (auto it = recent_.begin(); it != recent_.end();) it = now - it->second.at > grace ? recent_.erase(it) : std::next(it);
  return recent_.count(object_dir) > 0;
}

fs::path library_root(core::App& app) { return app.paths.base_dir / "ProcessedPDFs" / "Library"; }

std::string library_display_name(const std::string& display_name, const std::string& src_path) {
  std::string chosen = !display_name.empty() ? display_name : src_path;
  std::string name = isi::safe_file_name(isi::last_path_component(chosen));
  if (name.empty()) name = FALLBACK_DISPLAY_NAME;
  if (ends_with_pdf(src_path) && !ends_with_pdf(name)) name += ".pdf";
  return name;
}

namespace {
LibraryPut stored(std::string path, bool reused) {
  LibraryPut r;
  r.path = std::move(path);
  r.reused = reused;
  return r;
}
}  // namespace

LibraryPut library_put_ex(core::App& app, const std::string& src_path, const std::string& display_name) {
  if (src_path.empty()) return stored(src_path, false);
  const fs::path src(src_path);
  if (!platform::is_file(app.files(), src)) return stored(src_path, false);
  auto lock = app.service<LibraryLock>();
  // The folders this store makes (the shard's, the object's), taken back when it fails: a store
  // refused on a disk that has just filled leaves nothing of itself.
  std::optional<platform::FoldersMade> made_folders;
  try {
    const auto read = platform::sha256_file_hex(app.files(), src);
    if (!read) throw std::runtime_error("cannot read " + src.string());
    const std::string& digest = *read;
    const fs::path dir = library_root(app) / digest.substr(0, LIBRARY_SHARD_CHARS) / digest;
    const std::string dir_key = library_object_dir(app, dir.string()).value_or(dir.string());
    {
      std::lock_guard lk(lock->mu);
      if (auto found = existing_object(app.files(), dir)) {
        lock->note_handed_out(dir_key);
        return stored(found->string(), true);
      }
      // Handed out before the copy begins: a collection running meanwhile (the one at the start
      // runs while the server already serves) passes over the folder instead of removing it
      // under the copy.
      lock->note_handed_out(dir_key);
    }
    const fs::path target = dir / library_display_name(display_name, src_path);
    made_folders.emplace(app.files(), dir.parent_path().parent_path(), dir);
    fs::path tmp = copy_to_temp(app.files(), src, target);
    std::lock_guard lk(lock->mu);
    // Another store of the same content may have finished meanwhile: keep one object file.
    if (auto found = existing_object(app.files(), dir)) {
      drop_temp(app.files(), tmp);
      lock->note_handed_out(dir_key);
      return stored(found->string(), true);
    }
    // A collection may have removed the folder with our copy in it while we were copying.
    platform::FileStatus there;
    if (app.files().link_status(tmp, there) == std::errc::no_such_file_or_directory) tmp = copy_to_temp(app.files(), src, target);
    // Synced into its folder: a job recorded on this copy keeps it through a power cut.
    if (const platform::WriteError err = platform::rename_durably(app.files(), tmp, target)) {
      drop_temp(app.files(), tmp);
      platform::throw_if_failed(err);
    }
    LibraryPut made = stored(target.string(), false);
    made.hand_out = lock->note_handed_out(dir_key);
    return made;
  } catch (const std::exception& e) {
    if (made_folders) made_folders->take_back();
    log::warning("library: could not store " + src_path + " (" + e.what() + ") -- keeping the original path");
    LibraryPut kept = stored(src_path, false);
    kept.error = e.what();
    if (const auto* wf = dynamic_cast<const platform::WriteFailed*>(&e)) kept.write_error = wf->error();
    else if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) kept.write_error = platform::write_error(fe->code(), fe->path1());
    if (!kept.write_error) kept.write_error = {std::make_error_code(std::errc::io_error), src};
    kept.disk_full = kept.write_error.disk_full();
    return kept;
  }
}

std::string library_put(core::App& app, const std::string& src_path, const std::string& display_name) {
  return library_put_ex(app, src_path, display_name).path;
}

std::string library_put_checked(core::App& app, const std::string& src_path, const std::string& display_name) {
  LibraryPut put = library_put_ex(app, src_path, display_name);
  platform::throw_if_failed(put.write_error);
  return put.path;
}

std::optional<std::string> library_object_dir(const fs::path& root, const std::string& path) {
  if (path.empty()) return std::nullopt;
  const std::string nroot = platform::normalize_path(root.string());
  const std::string npath = platform::normalize_path(path);
  if (nroot.empty() || npath.size() <= nroot.size() + 1) return std::nullopt;
  if (!util::iequals(std::string_view(npath).substr(0, nroot.size()), nroot) || npath[nroot.size()] != '/')
    return std::nullopt;
  auto parts = util::split(std::string_view(npath).substr(nroot.size() + 1), '/');
  if (parts.size() < 2 || parts[0].size() != LIBRARY_SHARD_CHARS || parts[1].size() != LIBRARY_DIGEST_CHARS)
    return std::nullopt;
  return nroot + "/" + parts[0] + "/" + parts[1];
}

std::optional<std::string> library_object_dir(core::App& app, const std::string& path) {
  return library_object_dir(library_root(app), path);
}

Json row_value(const Json& row, const std::string& key) { return util::get_or(row, key, nullptr); }

}  // namespace tollmark::db
