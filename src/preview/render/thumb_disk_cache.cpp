#include "preview/render/thumb_disk_cache.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "core/app.hpp"
#include "preview/render/cache_folder.hpp"
#include "util/log.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;

ThumbDiskCache::ThumbDiskCache(core::App& app) : base_dir_(app.paths.base_dir), files_(app.files()) {}
ThumbDiskCache::ThumbDiskCache(fs::path base_dir, platform::FileSystem& files) : base_dir_(std::move(base_dir)), files_(files) {}

fs::path ThumbDiskCache::dir() const { return base_dir_ / "PreviewCache" / "thumbs"; }

std::optional<fs::path> ThumbDiskCache::file(const Json& key, const fs::path& source) const {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  long long ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  Json triple = Json::array({key, static_cast<long long>(st.st_size), ns});
  std::string text = triple.dump(-1, ' ', false, Json::error_handler_t::replace);
  return dir() / (std::string(THUMB_CACHE_FORMAT) + "-" + sha1_hex(text) + ".jpg");
}

std::optional<std::string> ThumbDiskCache::get(const Json& key, const fs::path& source) const {
  auto path = file(key, source);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string data = ss.str();
  std::error_code ec;
  // The entry's place in the prune order only: a time that cannot be set leaves it older.
  fs::last_write_time(*path, fs::file_time_type::clock::now(), ec);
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
  uint64_t n = ++writes_;
  if (n % THUMB_PRUNE_EVERY == 1) prune();
}

void ThumbDiskCache::prune() const {
  prune_cache_folder(files_, dir(), THUMB_CACHE_FORMAT, ".jpg", THUMB_CACHE_BYTES);
}

}  // namespace tollmark::preview
