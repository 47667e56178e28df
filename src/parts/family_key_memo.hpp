#pragma once
// Artwork family keys remembered per file name for the life of the App, so that lists and the
// history compute each name's key once. Emptied whole when it grows past FAMILY_KEY_MEMO_MAX.
// Safe from any thread: the names are spread over shards, each behind a reader-writer lock, so
// that request threads looking up thousands of names at once do not queue on one lock. A look-up
// and the insertion after it are separate steps.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

constexpr size_t FAMILY_KEY_MEMO_MAX = 300000;  // entries kept before the memo is emptied whole

// File name -> family key, for the life of the App.
class FamilyKeyMemo {
 public:
  explicit FamilyKeyMemo(core::App&) {}
  std::string key_of(const std::string& filename);
  void trim_if_full();  // empties the memo when it holds more than FAMILY_KEY_MEMO_MAX entries
  size_t size();

 private:
  struct Shard {
    util::SharedMutex mu;
    std::unordered_map<std::string, std::string> keys TM_GUARDED_BY(mu);
  };
  static constexpr size_t SHARDS = 32;

  Shard& shard_of(const std::string& filename);
  void clear_all();

  std::array<Shard, SHARDS> shards_;
  std::atomic<size_t> size_{0};
};

}  // namespace tollmark::parts
