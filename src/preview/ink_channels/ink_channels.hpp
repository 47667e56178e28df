#pragma once
// Ink channels of a PDF: the stored weight of a page's content, the channel a spot-ink name
// belongs to, and the spot inks each page visibly paints, analysed once per file version and kept
// in a small per-App cache.
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

class QPDFObjectHandle;

namespace tollmark::core {
class App;
}

namespace tollmark::preview::ink_channels {

inline constexpr size_t INK_CACHE_MAX = 64;                    // files kept
inline constexpr long long INK_MAX_PAGE_BYTES = 200000000;     // heavier pages are not analysed

// One spot ink as the preview screens show it. type: cmyk, white, varnish, primer or spot.
struct SpotRecord {
  std::string raw;
  std::string label;
  std::string type;
  Json to_json() const { return Json{{"raw", raw}, {"label", label}, {"type", type}}; }
};

// The summed stored /Length of a page's content streams (no stream is read). Throws when a content
// element is not a stream or its /Length is not a number.
long long page_content_bytes(QPDFObjectHandle page);

// The channel of an ink name: lower-cased, spaces removed, then matched against the fixed rules.
SpotRecord classify_spot_name(std::string_view name);

// Per page, the sorted names of the spot inks it visibly paints.
using PageInks = std::vector<std::vector<std::string>>;

// The ink-channel cache of one App, guarded by the preview render cache's lock.
class InkChannelCache {
 public:
  explicit InkChannelCache(core::App& app) : app_(app) {}

  // The page ink lists of a file, nullopt when the file cannot be examined, the analysis failed
  // or a page is too heavy (the last is remembered for the file version). Never throws for a
  // problem with the file.
  std::optional<PageInks> page_inks(const std::filesystem::path& pdf_path);

  size_t size();

 private:
  struct Entry {
    double mtime = 0;
    std::optional<PageInks> result;
  };
  core::App& app_;
  std::map<std::string, Entry> entries_;
  std::deque<std::string> order_;  // insertion order, oldest first
};

// Convenience: app.service<InkChannelCache>()->page_inks(path).
std::optional<PageInks> preview_ink_channels(core::App& app, const std::filesystem::path& pdf_path);

}  // namespace tollmark::preview::ink_channels
