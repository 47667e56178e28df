#pragma once
// Finished thumbnail images kept on disk across restarts: PreviewCache/thumbs/t1-<sha1>.jpg, the
// digest taken over the caller's key and the source file's size and modification time, written
// atomically, touched on read and pruned to a byte budget, least recently used first. One per App
// (app.service<ThumbDiskCache>()); safe from any thread. File-system errors only cost a miss.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

inline constexpr const char* THUMB_CACHE_FORMAT = "t1";
inline constexpr uint64_t THUMB_CACHE_BYTES = 20000000;
inline constexpr uint64_t THUMB_PRUNE_EVERY = 64;
inline constexpr double THUMB_STALE_TEMP_SECONDS = 600;

class ThumbDiskCache {
 public:
  explicit ThumbDiskCache(core::App& app);
  // Writes through `files`, which outlives the cache.
  ThumbDiskCache(std::filesystem::path base_dir, platform::FileSystem& files);

  // <base>/PreviewCache/thumbs (not created).
  std::filesystem::path dir() const;
  // The entry for the key and the source file's current version; nullopt when the source file's
  // facts cannot be read.
  std::optional<std::filesystem::path> file(const Json& key, const std::filesystem::path& source) const;
  // The stored bytes; nullopt on a miss (an empty entry is a miss). A hit refreshes its times.
  std::optional<std::string> get(const Json& key, const std::filesystem::path& source) const;
  // Stores the bytes (temp file, then one rename); prunes after write 1, 65, 129... of this
  // object. A failure is logged at debug level and otherwise ignored.
  void put(const Json& key, const std::filesystem::path& source, const std::string& data);
  // Deletes stale temporaries and entries of other formats, then the oldest entries until the
  // tagged entries hold at most THUMB_CACHE_BYTES.
  void prune() const;
  uint64_t writes() const { return writes_.load(); }

 private:
  std::filesystem::path base_dir_;
  platform::FileSystem& files_;
  std::atomic<uint64_t> writes_{0};
};

}  // namespace tollmark::preview
