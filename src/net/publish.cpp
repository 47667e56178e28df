#include "net/publish.hpp"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
#include "net/placement_starts.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_writer.hpp"
#include "platform/lan_tools.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/win_net.hpp"
#include "util/files.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"

namespace tollmark::net {
namespace {

// Something is at `p` (a broken link counts); a look that fails finds nothing, and the placement
// at that name then tells what is wrong.
bool entry_exists(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  return !files.link_status(p, st);
}

// Removes a temporary file of a placement; false when it stays. One that stays is swept by the next
// placement into the same folder, or once the folder answers again, so a failure is logged and
// changes no answer.
bool remove_temporary(platform::FileSystem& files, const fs::path& p) {
  const platform::WriteError err = platform::remove_file(files, p);
  if (err) log::warning("A temporary file of a placement could not be removed: " + err.describe());
  return !err;
}

// This PC in a temporary copy's name: 8 hex of a hash (FNV-1a, the same in every build) of its
// host name.
const std::string& this_pc_tag() {
  static const std::string tag = [] {
    uint32_t h = 2166136261u;
    for (const unsigned char c : platform::host_name()) h = (h ^ c) * 16777619u;
    char out[9];
    std::snprintf(out, sizeof out, "%08x", h);
    return std::string(out);
  }();
  return tag;
}

fs::path temp_path_for(const fs::path& folder, const std::string& target_name) {
  return folder / temporary_copy_name(target_name);
}

// The temporary copies this process is writing now (at most one a placement under way). A sweep
// leaves them alone and takes every other copy of this start: one whose removal failed (its folder
// refused or stopped answering then) is no placement's any more.
util::Mutex g_writing_mu;
std::set<std::string> g_writing TM_GUARDED_BY(g_writing_mu);

class WritingTemporary {
 public:
  explicit WritingTemporary(fs::path path) : path_(std::move(path).string()) {
    util::MutexLock lk(g_writing_mu);
    g_writing.insert(path_);
  }
  ~WritingTemporary() {
    util::MutexLock lk(g_writing_mu);
    g_writing.erase(path_);
  }
  WritingTemporary(const WritingTemporary&) = delete;
  WritingTemporary& operator=(const WritingTemporary&) = delete;

 private:
  std::string path_;
};

bool being_written(const fs::path& path) {
  util::MutexLock lk(g_writing_mu);
  return g_writing.count(path.string()) > 0;
}

// Whether a temporary copy's name carries this start's own id.
bool of_this_start(std::string_view name) {
  name.remove_suffix(std::string_view(PUBLISH_TEMP_SUFFIX).size());
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == this_pc_tag() + "s" + this_start_id();
}

// A temporary copy that no placement will finish: one of an earlier start of this program folder
// (its end cut the copy), or, named as earlier versions named them (by process id), one that a
// process of this PC left which no process of its number runs any more.
bool cut_by_an_ended_start(std::string_view name) {
  name.remove_suffix(std::string_view(PUBLISH_TEMP_SUFFIX).size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view owner = name.substr(dot + 1);
  const std::string_view tag = this_pc_tag();
  if (owner.size() > tag.size() + 1 && owner[tag.size()] == 's' && is_start_id(owner.substr(tag.size() + 1)))
    return is_earlier_start(owner.substr(tag.size() + 1));
  if (owner.size() <= tag.size() + 1 || owner.substr(0, tag.size()) != tag || owner[tag.size()] != 'p') return false;
  owner.remove_prefix(tag.size() + 1);
  int pid = 0;
  const auto [end, err] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
  if (err != std::errc() || end != owner.data() + owner.size() || pid <= 0 || pid == ::getpid()) return false;
  return !platform::process_exe(pid);
}

// Content and permission bits of `src` into a new file `tmp`, synced, through the checked writer
// (its errno kept in the OsError). The temporary file keeps the current time as its modification
// time so that a concurrent sweep never takes it for a leftover; the source's times go onto the
// final file, after the rename (stamp_source_times).
void copy_to_temp(platform::FileSystem& files, const fs::path& src, const fs::path& tmp, platform::FileStatus& src_stat) {
  if (const std::error_code ec = files.status(src, src_stat)) throw os_error(ec.value(), src, "open");
  platform::FileWriter out(files);
  if (out.open(tmp, platform::OpenOptions{0600, true})) throw os_error(out.error().code.value(), tmp, "create");
  if (const platform::WriteError err = platform::copy_into(src, out)) {
    const bool reading = err.path == src;
    throw os_error(err.code.value(), err.path, reading ? "read" : "write");
  }
  out.sync();
  if (out.close()) throw os_error(out.error().code.value(), tmp, "write");
  // A regular source must have come whole (a pipe has no size to check against).
  if (src_stat.kind == platform::FileKind::file && out.written() != src_stat.size) throw os_error(EIO, tmp, "write");
  if (const std::error_code ec = files.set_mode(tmp, src_stat.mode)) throw os_error(ec.value(), tmp, "chmod");
}

// The source's times onto the placed file. The copy is already in place, so a failure here is
// logged and the publish stands.
void stamp_source_times(platform::FileSystem& files, const fs::path& placed, const platform::FileStatus& src_stat) {
  if (const std::error_code ec = files.set_times(placed, src_stat.access_time, src_stat.write_time))
    log::warning("Could not give " + placed.string() + " its source's times: " + ec.message());
}

// The folder's new entry to the disk. The file is in place already and the folder's watcher may
// have taken it, so a failure is logged (a share may take no folder sync at all) and the placement
// stands.
void sync_folder(platform::FileSystem& files, const fs::path& folder) {
  if (const std::error_code ec = files.sync_folder(folder))
    log::warning("Folder " + folder.string() + " not synced after a placement: " + ec.message());
}

// Windows refuses to replace a read-only file; a file the printer keeps read-only must not be
// overwritten here either.
bool replace_refused(platform::FileSystem& files, const fs::path& target, int& err) {
  platform::FileStatus st;
  if (files.link_status(target, st)) return false;  // nothing there (or no look): the rename tells
  if (st.kind == platform::FileKind::file && (st.mode & 0222) == 0) {
    err = EACCES;
    return true;
  }
  return false;
}

}  // namespace

std::string temporary_copy_name(const std::string& target_name, const std::string& start_id) {
  return target_name + "." + util::uuid4_hex().substr(0, 8) + "." + this_pc_tag() + "s" + start_id + PUBLISH_TEMP_SUFFIX;
}

std::string temporary_copy_name(const std::string& target_name) { return temporary_copy_name(target_name, this_start_id()); }

std::string temporary_copy_name(const std::string& target_name, int pid) {
  return target_name + "." + util::uuid4_hex().substr(0, 8) + "." + this_pc_tag() + "p" + std::to_string(pid) + PUBLISH_TEMP_SUFFIX;
}

std::string numbered_name(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  auto [stem, ext] = util::split_extension(name);
  return stem + "_" + std::to_string(n) + ext;
}

void for_each_new_name(const fs::path& folder, const std::string& fname, const std::function<bool(const fs::path&)>& fn,
                       int limit) {
  if (fn(folder / fname)) return;
  for (int n = 2; n < limit; ++n)
    if (fn(folder / numbered_name(fname, n))) return;
}

size_t sweep_publish_temp_files(platform::FileSystem& files, const fs::path& folder) {
  const auto now = fs::file_time_type::clock::now();
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(folder, entries)) throw os_error(ec.value(), folder, "list", true);
  size_t removed = 0;
  for (const auto& e : entries) {
    const std::string_view n(e.name);
    auto ends = [&](std::string_view suffix) {
      return n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix;
    };
    if (!ends(PUBLISH_TEMP_SUFFIX) && !ends(PUBLISH_CHECK_SUFFIX)) continue;
    const fs::path p = folder / e.name;
    platform::FileStatus st;
    if (files.link_status(p, st)) continue;  // gone since the listing
    const double age = std::chrono::duration<double>(now - st.write_time).count();
    const bool cut = ends(PUBLISH_TEMP_SUFFIX) && (cut_by_an_ended_start(n) || (of_this_start(n) && !being_written(p)));
    if ((cut || age > PUBLISH_TEMP_MAX_AGE_S) && st.kind != platform::FileKind::folder && remove_temporary(files, p)) ++removed;
  }
  return removed;
}

void place_new(platform::FileSystem& files, const fs::path& src, const fs::path& dest) {
  if (const std::error_code ec = files.rename_new(src, dest)) throw os_error(ec.value(), ec == std::errc::file_exists ? dest : src, "rename");
}

void place_new_durably(platform::FileSystem& files, const fs::path& src, const fs::path& dest) {
  place_new(files, src, dest);
  const fs::path folder = dest.parent_path();
  if (const std::error_code ec = files.sync_folder(folder)) throw os_error(ec.value(), folder, "sync");
}

fs::path place_under_a_new_name(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name) {
  fs::path used;
  for_each_new_name(folder, target_name, [&](const fs::path& candidate) {
    if (entry_exists(files, candidate)) return false;
    try {
      place_new(files, src, candidate);
    } catch (const OsError& e) {
      if (e.err_no == EEXIST) return false;
      throw;
    }
    used = candidate;
    return true;
  });
  if (used.empty()) {
    fs::path plain = folder / target_name;
    OsError e("no free name: '" + plain.string() + "'", EEXIST, platform::WIN_FILE_EXISTS, plain.string());
    throw e;
  }
  return used;
}

fs::path publish_file(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name) {
  sweep_publish_temp_files(files, folder);
  fs::path tmp = temp_path_for(folder, target_name);
  const WritingTemporary writing(tmp);
  fs::path final_path = folder / target_name;
  try {
    platform::FileStatus src_stat;
    copy_to_temp(files, src, tmp, src_stat);
    int refused = 0;
    if (replace_refused(files, final_path, refused)) {
      OsError e = os_error(refused, final_path, "replace");
      e.quarvel_code = "target_in_use";
      throw e;
    }
    if (const platform::WriteError renamed = platform::rename_file(files, tmp, final_path)) {
      const int err = renamed.code.value();
      OsError e = os_error(err, final_path, "replace");
      if (err == EACCES || err == EPERM || err == EBUSY || err == ETXTBSY) e.quarvel_code = "target_in_use";
      throw e;
    }
    stamp_source_times(files, final_path, src_stat);
  } catch (...) {
    remove_temporary(files, tmp);
    throw;
  }
  sync_folder(files, folder);
  return final_path;
}

fs::path publish_new_file(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name) {
  sweep_publish_temp_files(files, folder);
  fs::path tmp = temp_path_for(folder, target_name);
  const WritingTemporary writing(tmp);
  fs::path used;
  try {
    platform::FileStatus src_stat;
    copy_to_temp(files, src, tmp, src_stat);
    used = place_under_a_new_name(files, tmp, folder, target_name);
    stamp_source_times(files, used, src_stat);
  } catch (...) {
    remove_temporary(files, tmp);
    throw;
  }
  sync_folder(files, folder);
  return used;
}

fs::path move_new_file(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name) {
  return place_under_a_new_name(files, src, folder, target_name);
}

std::string dedupe_target_path(platform::FileSystem& files, const std::string& folder, const std::string& fname) {
  std::string first = join_folder_path(folder, fname);
  if (!entry_exists(files, platform::local_path(first))) return first;
  for (long n = 2;; ++n) {
    std::string candidate = join_folder_path(folder, numbered_name(fname, static_cast<int>(n)));
    if (!entry_exists(files, platform::local_path(candidate))) return candidate;
  }
}

}  // namespace tollmark::net
