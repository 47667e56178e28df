#pragma once
// Identity and freshness of preview images: the cache key of one rendered image, the entity tag
// an image reply carries, the If-None-Match test, the empty 304 reply, and the process-wide
// in-memory cache of encoded images (one per App, reached with app.service<PreviewMemoryCache>()).
#include <cstdint>
#include <filesystem>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

inline constexpr const char* PREVIEW_CACHE_CONTROL = "private, max-age=0, must-revalidate";
inline constexpr size_t PREVIEW_CACHE_MAX_BYTES = 100663296;  // 96 MiB

// A file's modification time in seconds since the epoch (with fraction).
double mtime_seconds(const platform::FileStatus& status);
// Modification time of a file in seconds since the epoch (with fraction), nullopt when it cannot
// be examined through `files`.
std::optional<double> file_mtime_seconds(platform::FileSystem& files, const std::filesystem::path& path);

// The key of one page preview: [normalised path, page, sorted hidden names, mode, height]. The
// height is a bucket or THUMB. Other views build keys of their own form (any JSON value).
Json preview_cache_key(std::string_view path, const Json& page, std::vector<std::string> hide, std::string_view mode,
                       const Json& height);

// "\"<16 hex digits>\"" (with "W/" in front when weak) of the SHA-1 of the parts' text form.
std::string preview_etag(const Json& parts, bool weak = false);
// True when the If-None-Match value says the client's copy is current (weak comparison).
bool preview_etag_matches(std::string_view if_none_match, std::string_view etag);
// 304, empty body, the tag and the revalidation Cache-Control.
core::Response preview_not_modified(const std::string& etag);

class PreviewMemoryCache {
 public:
  // The App's looks at a file's time go through its file system; the others through the machine's.
  explicit PreviewMemoryCache(core::App& app);
  PreviewMemoryCache() = default;
  explicit PreviewMemoryCache(size_t max_bytes) : max_bytes_(max_bytes) {}

  // (bytes, MIME type) of a current entry; a missing entry, an unreadable file (entry kept) or a
  // changed modification time (entry dropped) give nullopt.
  std::optional<std::pair<std::string, std::string>> get(const Json& key, const std::filesystem::path& file_path);
  // Stores under the key with the file's current modification time (0 when unreadable), then
  // evicts least recently used entries while over budget and more than one entry remains.
  void put(const Json& key, const std::filesystem::path& file_path, std::string img_bytes, std::string mime);

  size_t bytes() const;
  size_t size() const;
  // The cache's lock, shared with other caches of images that must change together with it.
  std::mutex& lock() { return mu_; }

 private:
  struct Entry {
    std::string key;
    std::string bytes;
    std::string mime;
    double mtime = 0;
  };
  void erase_locked(std::list<Entry>::iterator it);

  platform::FileSystem* files_ = platform::local_file_system().get();

  mutable std::mutex mu_;
  std::list<Entry> order_;  // least recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  size_t total_ = 0;
  size_t max_bytes_ = PREVIEW_CACHE_MAX_BYTES;
};

}  // namespace tollmark::preview
