/*
 * Names a disk entry after the caller's key and the state of the source file, then reads, writes
 * and prunes under that name. Both get and put go through file, so a source with another size or
 * modification time leads to another name, and the old entry stays on disk until pruning takes it.
 * The write counter is the only member that changes after construction, and it decides when put
 * prunes.
 */
#include "preview/render/thumb_disk_cache.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app.hpp"
#include "platform/file_reads.hpp"
#include "preview/render/cache_folder.hpp"
#include "util/log.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

ThumbDiskCache::ThumbDiskCache(core::App& app) : base_dir_(app.paths.base_dir), files_(app.files()) {}
ThumbDiskCache::ThumbDiskCache(fs::path base_dir, platform::FileSystem& files) : base_dir_(std::move(base_dir)), files_(files) {}

fs::path ThumbDiskCache::dir() const { return base_dir_ / "PreviewCache" / "thumbs"; }

std::optional<fs::path> ThumbDiskCache::file(const Json& key, const fs::path& source) const {
  platform::FileStatus st;
  if (files_.status(source, st)) return std::nullopt;
  const long long ns = platform::write_time_ns(st);
  Json triple = Json::array({key, static_cast<long long>(st.size), ns});
  // The replace handler swaps invalid UTF-8 in the key for U+FFFD; the default handler would throw
  // here.
  std::string text = triple.dump(-1, ' ', false, Json::error_handler_t::replace);
  return dir() / (std::string(THUMB_CACHE_FORMAT) + "-" + sha1_hex(text) + ".jpg");
}

std::optional<std::string> ThumbDiskCache::get(const Json& key, const fs::path& source) const {
  auto path = file(key, source);
  if (!path) return std::nullopt;
  std::string data;
  if (platform::read_whole_file(files_, *path, data)) return std::nullopt;  // no entry, or one made again
  // The entry's place in the prune order only: a time that cannot be set leaves it older.
  const auto now = fs::file_time_type::clock::now();
  (void)files_.set_times(*path, now, now);
  if (data.empty()) return std::nullopt;
  return data;
}

void ThumbDiskCache::put(const Json& key, const fs::path& source, const std::string& data) {
  auto path = file(key, source);
  if (!path) return;
  try {
    write_cache_entry(files_, *path, data);
  } catch (const std::exception& e) {
    log::debug("Thumb disk cache write failed for " + source.string() + ": " + e.what());
    return;
  }
  // The atomic increment gives each put its own number, so among concurrent writers just one sees
  // 65 and prunes. A failed write has returned before this and is not counted.
  uint64_t n = ++writes_;
  if (n % THUMB_PRUNE_EVERY == 1) prune();
}

void ThumbDiskCache::prune() const {
  prune_cache_folder(files_, dir(), THUMB_CACHE_FORMAT, ".jpg", THUMB_CACHE_BYTES);
}

}  // namespace tollmark::preview
