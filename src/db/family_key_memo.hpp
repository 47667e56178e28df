#pragma once
// Artwork family keys remembered per file name for the life of the App, so that lists and the
// history compute each name's key once. Emptied whole when it grows past FAMILY_KEY_MEMO_MAX.
// Safe from any thread (one lock; a look-up and the insertion after it are separate steps).
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace tollmark::core {
class App;
}

namespace tollmark::db {

constexpr size_t FAMILY_KEY_MEMO_MAX = 300000;  // entries kept before the memo is emptied whole

// File name -> family key, for the life of the App.
class FamilyKeyMemo {
 public:
  explicit FamilyKeyMemo(core::App&) {}
  std::string key_of(const std::string& filename);
  void trim_if_full();  // empties the memo when it holds more than FAMILY_KEY_MEMO_MAX entries
  size_t size();

 private:
  std::mutex mu_;  // guards keys_
  std::unordered_map<std::string, std::string> keys_;
};

}  // namespace tollmark::db
