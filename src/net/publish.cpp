#include "net/publish.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "net/net_errors.hpp"
#include "net/net_paths.hpp"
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

namespace tollmark::net {
namespace {

bool entry_exists(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;  // a broken link counts as existing
}

// Removes a temporary file of a placement. One that stays is swept by a later placement into the
// same folder once it is old, so a failure is logged and changes no answer.
void remove_temporary(platform::FileSystem& files, const fs::path& p) {
  if (const platform::WriteError err = platform::remove_file(files, p))
    log::warning("A temporary file of a placement could not be removed: " + err.describe());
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
  return folder / temporary_copy_name(target_name, ::getpid());
}

// A temporary copy that a process of this PC left, which no process of its number runs any more:
// it was cut by its process's end (a kill, a stop while the folder's share hung) and no copy will
// come of it.
bool left_by_an_ended_process(std::string_view name) {
  name.remove_suffix(std::string_view(PUBLISH_TEMP_SUFFIX).size());
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view owner = name.substr(dot + 1);
  const std::string mine = this_pc_tag() + "p";
  if (owner.size() <= mine.size() || owner.substr(0, mine.size()) != mine) return false;
  owner.remove_prefix(mine.size());
  int pid = 0;
  const auto [end, err] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
  if (err != std::errc() || end != owner.data() + owner.size() || pid <= 0 || pid == ::getpid()) return false;
  return !platform::process_exe(pid);
}

// Content and permission bits of `src` into a new file `tmp`, synced, through the checked writer
// (its errno kept in the OsError). The temporary file keeps the current time as its modification
// time so that a concurrent sweep never takes it for a leftover; the source's times go onto the
// final file, after the rename (stamp_source_times).
void copy_to_temp(platform::FileSystem& files, const fs::path& src, const fs::path& tmp, struct stat& src_stat) {
  if (::stat(src.c_str(), &src_stat) != 0) throw os_error(errno, src, "open");
  platform::FileWriter out(files);
  if (out.open(tmp, platform::OpenOptions{0600, true})) throw os_error(out.error().code.value(), tmp, "create");
  if (const platform::WriteError err = platform::copy_into(src, out)) {
    const bool reading = err.path == src;
    throw os_error(err.code.value(), err.path, reading ? "read" : "write");
  }
  out.sync();
  if (out.close()) throw os_error(out.error().code.value(), tmp, "write");
  // A regular source must have come whole (a pipe has no size to check against).
  if (S_ISREG(src_stat.st_mode) && out.written() != static_cast<uint64_t>(src_stat.st_size)) throw os_error(EIO, tmp, "write");
  if (::chmod(tmp.c_str(), src_stat.st_mode & 07777) != 0) throw os_error(errno, tmp, "chmod");
}

// The source's times onto the placed file. The copy is already in place, so a failure here is
// logged and the publish stands.
void stamp_source_times(const fs::path& placed, const struct stat& src_stat) {
  struct timespec times[2] = {src_stat.st_atim, src_stat.st_mtim};
  if (::utimensat(AT_FDCWD, placed.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    log::warning("Could not give " + placed.string() + " its source's times: " + std::strerror(errno));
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
bool replace_refused(const fs::path& target, int& err) {
  struct stat st{};
  if (::lstat(target.c_str(), &st) != 0) return false;
  if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    err = EACCES;
    return true;
  }
  return false;
}

}  // namespace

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

void sweep_publish_temp_files(platform::FileSystem& files, const fs::path& folder) {
  const double now = static_cast<double>(std::time(nullptr));
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw os_error(errno, folder, "list", true);
  std::vector<std::string> names;
  while (auto* e = ::readdir(dir)) {
    std::string_view n(e->d_name);
    auto ends = [&](std::string_view suffix) {
      return n.size() >= suffix.size() && n.substr(n.size() - suffix.size()) == suffix;
    };
    if (ends(PUBLISH_TEMP_SUFFIX) || ends(PUBLISH_CHECK_SUFFIX)) names.emplace_back(n);
  }
  ::closedir(dir);
  for (const auto& n : names) {
    fs::path p = folder / n;
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) continue;
    double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
    const bool left = n.ends_with(PUBLISH_TEMP_SUFFIX) && left_by_an_ended_process(n);
    if ((left || now - mtime > PUBLISH_TEMP_MAX_AGE_S) && !S_ISDIR(st.st_mode)) remove_temporary(files, p);
  }
}

void place_new(platform::FileSystem& files, const fs::path& src, const fs::path& dest) {
  if (const std::error_code ec = files.rename_new(src, dest)) throw os_error(ec.value(), ec == std::errc::file_exists ? dest : src, "rename");
}

fs::path place_under_a_new_name(platform::FileSystem& files, const fs::path& src, const fs::path& folder, const std::string& target_name) {
  fs::path used;
  for_each_new_name(folder, target_name, [&](const fs::path& candidate) {
    if (entry_exists(candidate)) return false;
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
  fs::path final_path = folder / target_name;
  try {
    struct stat src_stat{};
    copy_to_temp(files, src, tmp, src_stat);
    int refused = 0;
    if (replace_refused(final_path, refused)) {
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
    stamp_source_times(final_path, src_stat);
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
  fs::path used;
  try {
    struct stat src_stat{};
    copy_to_temp(files, src, tmp, src_stat);
    used = place_under_a_new_name(files, tmp, folder, target_name);
    stamp_source_times(used, src_stat);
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

std::string dedupe_target_path(const std::string& folder, const std::string& fname) {
  std::string first = join_folder_path(folder, fname);
  if (!entry_exists(platform::local_path(first))) return first;
  for (long n = 2;; ++n) {
    std::string candidate = join_folder_path(folder, numbered_name(fname, static_cast<int>(n)));
    if (!entry_exists(platform::local_path(candidate))) return candidate;
  }
}

}  // namespace tollmark::net
