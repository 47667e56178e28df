/*
 * Stores preview bytes as single files and keeps their folder within a byte budget. Writing makes
 * the parent folder first, then does an atomic write, and turns either error into an exception.
 * Pruning lists the folder afresh on each call and at most logs its failures. Neither calls the
 * other, so the caller decides when to prune.
 */
#include "preview/render/cache_folder.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/digest.hpp"
#include "util/log.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

namespace tollmark::preview {

namespace fs = std::filesystem;

std::string sha1_hex(std::string_view data) { return util::sha1_hex(data); }

namespace {

// Removes one file of the cache folder; false (logged) when it stays.
bool remove_entry(platform::FileSystem& files, const fs::path& p) {
  const platform::WriteError err = platform::remove_file(files, p);
  if (err) log::warning("Preview cache: a file could not be removed: " + err.describe());
  return !err;
}

}  // namespace

void write_cache_entry(platform::FileSystem& files, const fs::path& entry, std::string_view data) {
  const fs::path dir = entry.parent_path();
  platform::throw_if_failed(platform::make_folders(files, dir));
  platform::AtomicWriteOptions options;
  options.durable = false;  // a cache entry lost to a power cut is only made again
  platform::throw_if_failed(platform::write_file_atomic(files, entry, data, options));
}

void prune_cache_folder(platform::FileSystem& files, const fs::path& dir, std::string_view format, std::string_view ext, uint64_t budget) {
  std::vector<platform::FolderEntry> names;
  if (files.list_folder(dir, names)) return;  // nothing to prune, or tried again at the next write
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<std::tuple<double, uint64_t, fs::path>> entries;
  // The dash is part of the test: with format "v1" the prefix is "v1-", so "v10-..." does not pass
  // for a current entry.
  const std::string prefix = std::string(format) + "-";
  for (const auto& name : names) {
    const fs::path p = dir / name.name;
    platform::FileStatus st;
    if (files.status(p, st)) continue;
    const double mtime = static_cast<double>(platform::write_time_ns(st)) / 1e9;
    const std::string e = p.extension().string();
    if (e == ".tmp") {
      // A younger temporary file may belong to a writer still at work.
      if (now - mtime > CACHE_STALE_TEMP_SECONDS) remove_entry(files, p);
    } else if (e == ext) {
      if (p.filename().string().rfind(prefix, 0) != 0)
        remove_entry(files, p);
      else
        entries.emplace_back(mtime, st.size, p);
    }
  }
  std::sort(entries.begin(), entries.end());
  uint64_t total = 0;
  for (auto& e : entries) total += std::get<1>(e);
  for (auto& e : entries) {
    // With a budget of 80 and sizes 40, 50 and 30, oldest first, the total of 120 drops to 80
    // after one removal and the loop stops.
    if (total <= budget) break;
    // After a failed removal the total is unchanged, so a newer entry may go instead.
    if (remove_entry(files, std::get<2>(e))) total -= std::get<1>(e);
  }
}

}  // namespace tollmark::preview
