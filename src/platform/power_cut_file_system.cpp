#include "platform/power_cut_file_system.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "util/log.hpp"

namespace tollmark::platform {

namespace fs = std::filesystem;

namespace {

std::error_code power_off() { return {EIO, std::generic_category()}; }

// The path as the folders' records name it: absolute, without "." or ".." or a trailing separator.
fs::path plain(const fs::path& p) {
  std::error_code ec;
  const fs::path abs = fs::absolute(p, ec);
  fs::path out = (ec ? p : abs).lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

// The file's identity on its disk, or 0 when nothing is there.
ino_t inode_of(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool present(const fs::path& p) { return inode_of(p) != 0; }

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(p, ec));
}

// `path` lies at or below `folder`; `rest` is what follows `folder` in it.
bool below(const fs::path& path, const fs::path& folder, fs::path& rest) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  if (f != folder.end()) return false;
  rest.clear();
  for (; p != path.end(); ++p) rest /= *p;
  return true;
}

// A file open through the power-cut file system: its writes mark it changed, its syncs record
// what it holds; with the power off, nothing reaches the disk.
class PowerCutFile : public WritableFile {
 public:
  PowerCutFile(std::unique_ptr<WritableFile> real, std::shared_ptr<PowerCutFileSystem::Tracked> tracked,
               PowerCutFileSystem& owner)
      : real_(std::move(real)), tracked_(std::move(tracked)), owner_(owner) {}

  std::error_code write(const char* data, size_t size, const uint64_t* offset, size_t& done) override {
    done = 0;
    if (!owner_.file_written(tracked_)) return power_off();
    return real_->write(data, size, offset, done);
  }
  std::error_code sync() override {
    if (std::error_code ec = real_->sync()) return ec;
    return owner_.file_synced(tracked_) ? std::error_code() : power_off();
  }
  std::error_code close() override { return real_->close(); }

 private:
  std::unique_ptr<WritableFile> real_;
  std::shared_ptr<PowerCutFileSystem::Tracked> tracked_;
  PowerCutFileSystem& owner_;
};

}  // namespace

namespace {

std::vector<fs::path> plain_folders(std::vector<fs::path> folders) {
  for (auto& f : folders) f = plain(f);
  return folders;
}

}  // namespace

PowerCutFileSystem::PowerCutFileSystem(std::shared_ptr<FileSystem> target, std::vector<fs::path> journaled, Failure failed,
                                       uint64_t max_held)
    : FileSystemWrapper(std::move(target)),
      journaled_(plain_folders(std::move(journaled))),
      failed_(std::move(failed)),
      max_held_(max_held) {}

uint64_t PowerCutFileSystem::held_bytes() {
  std::lock_guard lk(mu_);
  return held();
}

uint64_t PowerCutFileSystem::held() const {
  uint64_t n = 0;
  for (const auto& t : files_) n += t->synced.size();
  for (const auto& c : names_) {
    n += c.replaced_content.size();
    for (const auto& [file, content] : c.removed_files) n += content.size();
  }
  return n;
}

uint64_t PowerCutFileSystem::bytes_at(const fs::path& path) const {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (fs::is_regular_file(st)) return fs::file_size(path, ec);
  uint64_t n = 0;
  if (!fs::is_directory(st)) return n;
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    if (fs::is_regular_file(it->symlink_status(e2))) n += it->file_size(e2);
  }
  return n;
}

void PowerCutFileSystem::settle() {
  uint64_t now = held();
  // The oldest removal or replacement first: it reached the disk, nothing of it is put back.
  for (auto it = names_.begin(); now > max_held_ && it != names_.end();) {
    if (!it->replaced && it->removed_files.empty()) {
      ++it;
      continue;
    }
    it = names_.erase(it);
    now = held();
  }
  // Then closed files written since their sync (never the database's): kept as they stand.
  for (auto it = files_.begin(); now > max_held_ && it != files_.end();) {
    if ((*it)->database || it->use_count() > 1) {
      ++it;
      continue;
    }
    it = files_.erase(it);
    now = held();
  }
}

void PowerCutFileSystem::failed(const std::string& what) {
  if (failed_) failed_(what);
  else log::error("Power cut: " + what);
}

bool PowerCutFileSystem::journals(const fs::path& path) const {
  fs::path rest;
  return journaled_.empty() ||
         std::any_of(journaled_.begin(), journaled_.end(), [&](const fs::path& folder) { return below(path, folder, rest); });
}

std::string PowerCutFileSystem::content(const fs::path& path) {
  std::unique_ptr<ReadableFile> file;
  if (target().open_for_reading(path, file)) return {};
  std::string out;
  char buf[1 << 16];
  for (size_t done = 0;; out.append(buf, done)) {
    if (file->read(buf, sizeof buf, out.size(), done) || done == 0) break;
  }
  return out;
}

// A record of a file that is neither open nor changed since its sync holds nothing a cut needs:
// its content is on the disk, read again when it is next changed. The database's files stay (SQLite
// changes them all day, and the first sync of a journal is remembered).
void PowerCutFileSystem::prune() {
  std::erase_if(files_, [](const std::shared_ptr<Tracked>& t) {
    return t.use_count() == 1 && (t->path.empty() || (!t->changed && !t->database));
  });
  settle();
}

PowerCutFileSystem::NameChange PowerCutFileSystem::created(const fs::path& path, bool folder) {
  NameChange c;
  c.to = path;
  c.folder = folder;
  return c;
}

std::shared_ptr<PowerCutFileSystem::Tracked> PowerCutFileSystem::tracked_at(const fs::path& path) {
  const ino_t ino = inode_of(path);
  for (auto& t : files_) {
    if (t->path != path) continue;
    // Another file under the same name (the old one removed behind our back, as SQLite removes its
    // journals): the old record says nothing of it.
    if (t->inode != ino) {
      t->path.clear();
      return nullptr;
    }
    return t;
  }
  return nullptr;
}

std::shared_ptr<PowerCutFileSystem::Tracked> PowerCutFileSystem::follow(const fs::path& path) {
  if (auto t = tracked_at(path)) return t;
  auto t = std::make_shared<Tracked>();
  t->path = path;
  t->inode = inode_of(path);
  t->synced = content(path);
  files_.push_back(t);
  return t;
}

void PowerCutFileSystem::forget_below(const fs::path& path) {
  fs::path rest;
  for (auto& t : files_)
    if (!t->path.empty() && below(t->path, path, rest)) t->path.clear();
}

bool PowerCutFileSystem::file_written(const std::shared_ptr<Tracked>& file) {
  std::lock_guard lk(mu_);
  if (!powered_) return false;
  if (file) file->changed = true;
  return true;
}

bool PowerCutFileSystem::file_synced(const std::shared_ptr<Tracked>& file) {
  std::lock_guard lk(mu_);
  if (!powered_) return false;
  if (!file || file->path.empty()) return true;
  file->synced = content(file->path);
  file->changed = false;
  return true;
}

std::error_code PowerCutFileSystem::open_for_writing(const fs::path& path, OpenFor how, int mode,
                                                     std::unique_ptr<WritableFile>& file) {
  file.reset();
  const fs::path p = plain(path);
  std::lock_guard lk(mu_);
  if (cuts_at(p)) cut();
  if (!powered_) return power_off();
  if (!journals(p)) {
    // Not a change a cut undoes, but one the cut stops all the same.
    std::unique_ptr<WritableFile> real;
    if (std::error_code ec = target().open_for_writing(path, how, mode, real)) return ec;
    file = std::make_unique<PowerCutFile>(std::move(real), nullptr, *this);
    return {};
  }
  prune();
  const bool existed = present(p);
  std::shared_ptr<Tracked> tracked = existed ? follow(p) : nullptr;  // read before a truncation
  std::unique_ptr<WritableFile> real;
  if (std::error_code ec = target().open_for_writing(path, how, mode, real)) return ec;
  if (!existed) {
    tracked = std::make_shared<Tracked>();
    tracked->path = p;
    tracked->inode = inode_of(p);
    files_.push_back(tracked);
    names_.push_back(created(p, false));
  }
  if (how == OpenFor::replace) tracked->changed = true;
  file = std::make_unique<PowerCutFile>(std::move(real), tracked, *this);
  return {};
}

std::error_code PowerCutFileSystem::reserve_file(const fs::path& path, uint64_t length) {
  const fs::path p = plain(path);
  std::lock_guard lk(mu_);
  if (!powered_) return power_off();
  if (std::error_code ec = target().reserve_file(path, length)) return ec;
  if (!journals(p)) return {};
  auto tracked = std::make_shared<Tracked>();  // its reserved length is no content: empty until synced
  tracked->path = p;
  tracked->inode = inode_of(p);
  tracked->changed = true;
  files_.push_back(tracked);
  names_.push_back(created(p, false));
  return {};
}

std::error_code PowerCutFileSystem::make_folder(const fs::path& dir) {
  const fs::path p = plain(dir);
  std::lock_guard lk(mu_);
  if (!powered_) return power_off();
  if (std::error_code ec = target().make_folder(dir)) return ec;
  if (journals(p)) names_.push_back(created(p, true));
  return {};
}

std::error_code PowerCutFileSystem::remove(const fs::path& path) { return removal(path, false); }

std::error_code PowerCutFileSystem::remove_tree(const fs::path& path) { return removal(path, true); }

PowerCutFileSystem::NameChange PowerCutFileSystem::removed(const fs::path& path) {
  NameChange c;
  c.removed = true;
  c.to = path;
  const auto synced_content = [&](const fs::path& file) {
    const auto t = tracked_at(file);
    return t ? t->synced : content(file);
  };
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (fs::is_directory(st)) {
    c.folder = true;
    c.removed_folders.push_back(path);
    for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e2;
      const fs::file_status s = it->symlink_status(e2);
      if (fs::is_directory(s)) c.removed_folders.push_back(it->path());
      else if (fs::is_regular_file(s)) c.removed_files.emplace_back(it->path(), synced_content(it->path()));
    }
  } else if (fs::is_regular_file(st)) {
    c.removed_files.emplace_back(path, synced_content(path));
  }
  return c;
}

std::error_code PowerCutFileSystem::removal(const fs::path& path, bool tree) {
  const fs::path p = plain(path);
  std::lock_guard lk(mu_);
  if (!powered_) return power_off();
  if (!journals(p)) return tree ? target().remove_tree(path) : target().remove(path);
  prune();
  if (bytes_at(p) > max_held_) {
    // More than the journal holds at all: this removal reached the disk.
    if (std::error_code ec = tree ? target().remove_tree(path) : target().remove(path)) return ec;
    forget_below(p);
    return {};
  }
  NameChange change = removed(p);
  if (std::error_code ec = tree ? target().remove_tree(path) : target().remove(path)) return ec;
  forget_below(p);
  names_.push_back(std::move(change));
  prune();
  return {};
}

std::error_code PowerCutFileSystem::rename(const fs::path& from, const fs::path& to) { return rename_as(from, to, false); }

std::error_code PowerCutFileSystem::rename_new(const fs::path& from, const fs::path& to) { return rename_as(from, to, true); }

std::error_code PowerCutFileSystem::rename_as(const fs::path& from, const fs::path& to, bool only_new) {
  NameChange change;
  change.renamed = true;
  change.from = plain(from);
  change.to = plain(to);
  std::lock_guard lk(mu_);
  if (!powered_) return power_off();
  if (!journals(change.from) && !journals(change.to)) return only_new ? target().rename_new(from, to) : target().rename(from, to);
  change.folder = is_folder(change.from);
  if (!change.folder && present(change.from)) change.moved = follow(change.from);
  std::shared_ptr<Tracked> old;
  std::error_code ec;
  bool journaled = true;
  if (fs::is_regular_file(fs::symlink_status(change.to, ec))) {
    change.replaced = true;
    prune();
    old = tracked_at(change.to);
    // A replaced file larger than the journal holds at all: this rename reached the disk.
    journaled = (old ? old->synced.size() : bytes_at(change.to)) <= max_held_;
    if (journaled) change.replaced_content = old ? old->synced : content(change.to);
  }
  if (std::error_code err = only_new ? target().rename_new(from, to) : target().rename(from, to)) return err;
  if (old) old->path.clear();
  fs::path rest;
  for (auto& t : files_)
    if (!t->path.empty() && below(t->path, change.from, rest)) t->path = rest.empty() ? change.to : change.to / rest;
  if (journaled) names_.push_back(std::move(change));
  prune();
  return {};
}

std::error_code PowerCutFileSystem::sync_folder(const fs::path& dir) {
  std::lock_guard lk(mu_);
  if (!powered_) return power_off();
  if (std::error_code ec = target().sync_folder(dir)) return ec;
  folder_synced(plain(dir));
  return {};
}

void PowerCutFileSystem::folder_synced(const fs::path& dir) {
  for (auto& c : names_) {
    if (c.to.parent_path() == dir) c.to_synced = true;
    if (c.renamed && c.from.parent_path() == dir) c.from_synced = true;
  }
  std::erase_if(names_, [](const NameChange& c) { return c.to_synced && (!c.renamed || c.from_synced); });
}

std::error_code PowerCutFileSystem::link(const fs::path& from, const fs::path& to) {
  std::lock_guard lk(mu_);
  if (!powered_) return power_off();
  if (std::error_code ec = target().link(from, to)) return ec;
  if (journals(plain(to))) names_.push_back(created(plain(to), false));  // a second name of the file: gone unless its folder is synced
  return {};
}

std::error_code PowerCutFileSystem::copy_write_time(const fs::path& from, const fs::path& path) {
  {
    std::lock_guard lk(mu_);
    if (!powered_) return power_off();
  }
  return target().copy_write_time(from, path);
}

std::error_code PowerCutFileSystem::set_mode(const fs::path& path, int mode) {
  {
    std::lock_guard lk(mu_);
    if (!powered_) return power_off();
  }
  return target().set_mode(path, mode);
}

std::error_code PowerCutFileSystem::set_times(const fs::path& path, fs::file_time_type access, fs::file_time_type write) {
  {
    std::lock_guard lk(mu_);
    if (!powered_) return power_off();
  }
  return target().set_times(path, access, write);
}

std::error_code PowerCutFileSystem::database_change(const fs::path& path, DatabaseChange change) {
  const fs::path p = plain(path);
  {
    std::lock_guard lk(mu_);
    if (!powered_) return power_off();
    if (!journals(p)) return target().database_change(path, change);
    auto tracked = follow(p);
    tracked->database = true;
    if (change == DatabaseChange::sync) {
      // Asked before the sync, after the writes it makes durable.
      tracked->synced = content(p);
      tracked->changed = false;
      // SQLite syncs the folder too at the first sync of a journal it created.
      const std::string name = p.filename().string();
      if (!tracked->synced_once && (name.ends_with("-wal") || name.ends_with("-journal"))) folder_synced(p.parent_path());
      tracked->synced_once = true;
    } else {
      tracked->changed = true;
    }
  }
  return target().database_change(path, change);
}

void PowerCutFileSystem::put(const fs::path& path, const std::string& content) {
  std::error_code ec;
  // A file whose folder was removed since (and that removal synced) has nowhere to be put back.
  if (!fs::is_directory(path.parent_path(), ec)) return;
  const auto perms = fs::status(path, ec).permissions();
  const int mode = ec ? 0644 : static_cast<int>(perms & fs::perms::mask);
  std::unique_ptr<WritableFile> file;
  ec = target().open_for_writing(path, OpenFor::replace, mode, file);
  size_t done = 0;
  if (!ec) ec = file->write(content.data(), content.size(), nullptr, done);
  if (file) {
    const std::error_code closed = file->close();
    if (!ec) ec = closed;
  }
  if (ec) failed("could not put back " + path.string() + ": " + ec.message());
}

void PowerCutFileSystem::undo(const NameChange& c) {
  const auto gone = [&](const fs::path& p) {
    if (std::error_code ec = target().remove_tree(p)) failed("could not undo " + p.string() + ": " + ec.message());
    forget_below(p);
  };
  if (c.removed) {
    // Its folder never synced the removal: what was there is back.
    std::error_code ec;
    for (const fs::path& folder : c.removed_folders) {
      if (!fs::is_directory(folder.parent_path(), ec) || present(folder)) continue;
      if ((ec = target().make_folder(folder))) failed("could not put back " + folder.string() + ": " + ec.message());
    }
    for (const auto& [file, content] : c.removed_files) put(file, content);
    return;
  }
  if (!c.renamed) {
    gone(c.to);
    return;
  }
  if (!c.to_synced && !c.from_synced) {
    // Neither folder kept it: the rename never happened.
    if (present(c.to)) {
      std::error_code ec;
      if (!fs::is_directory(c.from.parent_path(), ec)) {
        // Its first folder was removed since (removals stay done): the name is in neither folder.
        gone(c.to);
      } else if ((ec = target().rename(c.to, c.from))) {
        failed("could not undo " + c.to.string() + ": " + ec.message());
      } else {
        fs::path rest;
        for (auto& t : files_)
          if (!t->path.empty() && below(t->path, c.to, rest)) t->path = rest.empty() ? c.from : c.from / rest;
      }
    }
    if (c.replaced) put(c.to, c.replaced_content);
  } else if (!c.to_synced) {
    // The source's folder lost the name, the target's never got it: the moved file is lost.
    gone(c.to);
    if (c.replaced) put(c.to, c.replaced_content);
  } else if (c.moved) {
    // The target's folder kept the new name, the source's still has the old one: the file is
    // under both (a moved folder is left under its new name only).
    put(c.from, c.moved->synced);
  }
}

void PowerCutFileSystem::cut_power() {
  std::lock_guard lk(mu_);
  cut();
}

void PowerCutFileSystem::cut_power_before_writing(const fs::path& file) {
  std::lock_guard lk(mu_);
  cut_before_ = plain(file);
}

bool PowerCutFileSystem::cuts_at(const fs::path& path) const {
  if (cut_before_.empty() || path.parent_path() != cut_before_.parent_path()) return false;
  const std::string name = path.filename().string();
  const std::string armed = cut_before_.filename().string();
  return name == armed || name.starts_with(armed + ".");
}

void PowerCutFileSystem::cut() {
  powered_ = false;
  cut_before_.clear();
  for (auto it = names_.rbegin(); it != names_.rend(); ++it) undo(*it);
  for (auto& t : files_) {
    if (t->path.empty() || !t->changed || inode_of(t->path) != t->inode) continue;
    put(t->path, t->synced);
  }
  names_.clear();
  files_.clear();
}

void PowerCutFileSystem::power_on() {
  std::lock_guard lk(mu_);
  powered_ = true;
  cut_before_.clear();
  names_.clear();
  files_.clear();
}

}  // namespace tollmark::platform
