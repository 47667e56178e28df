#pragma once
// Press plates of a page, rendered once per (file version, page, height) and kept in a small
// per-App cache (least recently used out beyond PRESS_PLATE_CACHE_MAX). One request builds a key
// at a time; the others wait on the key's build lock, which exists only while a build of that key
// runs or waits, and then take the cached result.
//
// Locks, in this order only: a key's build lock, then the cache's own lock (map operations only)
// or the App's render lock (per plate).
#include <atomic>
#include <set>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "preview/ink_channels/composite.hpp"
#include "preview/ink_channels/plates.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview::ink_channels {

inline constexpr long long PRESS_MAX_PAGE_BYTES = 64000000;
inline constexpr size_t PRESS_PLATE_CACHE_MAX = 12;
// The most pixels one plate or seam-strip render may have; larger ones are refused before anything
// is allocated.
inline constexpr long long MAX_RENDER_PIXELS = 40000000;

// The page's content is too large for the press view.
class PressPageTooDense : public std::runtime_error {
 public:
  PressPageTooDense(int page, long long bytes)
      : std::runtime_error("page " + std::to_string(page) + " has " + std::to_string(bytes) + " bytes of content") {}
};

// A render would exceed MAX_RENDER_PIXELS.
class RenderTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PressEntry {
  Plates plates;
  ChannelInks channels;  // white / varnish / primer -> the page's inks of that type, sorted
};
using PressEntryPtr = std::shared_ptr<const PressEntry>;

// normalised path, modification time, page as asked, plate height.
using PressKey = std::tuple<std::string, double, int, int>;

class PressPlateCache {
 public:
  explicit PressPlateCache(core::App& app) : app_(app) {}

  PressEntryPtr get(const PressKey& key);
  void put(const PressKey& key, PressEntryPtr entry);
  // The entry of (path, mtime, page) at the largest cached height, without touching recency.
  PressEntryPtr largest(const std::string& path, double mtime, int page);

  // (entry, from_cache). Throws PressPageTooDense, RenderTooLarge and every failure of reading or
  // rendering; a failed build stores nothing.
  std::pair<PressEntryPtr, bool> get_or_build(const std::filesystem::path& pdf_path, int page, int height);

  size_t size();
  size_t build_locks();  // live build locks (for tests)
  int builds() const { return builds_; }

 private:
  struct BuildLock {
    std::mutex mu;
    int users = 0;
  };
  PressEntryPtr build(const std::filesystem::path& pdf_path, int page, int height);

  core::App& app_;
  std::mutex mu_;
  std::list<std::pair<PressKey, PressEntryPtr>> order_;  // least recently used first
  std::map<PressKey, std::list<std::pair<PressKey, PressEntryPtr>>::iterator> index_;
  std::map<PressKey, std::shared_ptr<BuildLock>> locks_;
  std::atomic<int> builds_{0};
};

// Channel types of the entry hidden by `hide`: those whose inks are all among the names.
std::set<std::string> hidden_channels(const PressEntry& entry, const std::set<std::string>& hide);

// Renders one single-page PDF held in memory to `height` pixels tall under the App's render lock
// (RGBA on a transparent ground when `transparent`). Throws RenderTooLarge before rendering.
Bitmap render_plate(core::App& app, const std::string& pdf_bytes, int height, bool transparent);

}  // namespace tollmark::preview::ink_channels
