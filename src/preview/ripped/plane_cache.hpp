#pragma once
// The decoded, oriented planes of a ripped file, built once per file version and height and kept
// for all request threads: at most 8 entries, least recently used out; at most one build of a key
// at a time (a build lock per key, which lives only while a build of that key runs or waits).
// One per App: app.service<RippedPlaneCache>().
//
// Lock order: a key's build lock, then the map lock (map operations only) or the render lock.
#include <atomic>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "isi/isi_header.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/ripped/plane_decoder.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

inline constexpr size_t RIPPED_PLANE_CACHE_MAX = 8;

struct PlaneEntry {
  PlaneImages images;               // oriented like the artwork, raster plane order
  std::vector<std::string> empty;   // planes without a dot in the sampled rows
  std::string orientation = "none"; // the transform applied to every image
};
using PlaneEntryPtr = std::shared_ptr<const PlaneEntry>;

// The image a ripped view shows: "composite" is the simulated print on the substrate, a plane key
// (exact case) is that plane inverted so ink shows dark on white; nullopt for any other channel.
std::optional<Image> ripped_view_image(const PlaneEntry& entry, const std::string& channel,
                                       const std::string& substrate);

// (normalised path, modification time in seconds, height)
using PlaneKey = std::tuple<std::string, double, int>;

class RippedPlaneCache {
 public:
  explicit RippedPlaneCache(core::App& app) : app_(&app) {}

  PlaneEntryPtr get(const PlaneKey& key);
  void put(const PlaneKey& key, PlaneEntryPtr entry);

  // The entry of the file at that height, from the cache or built (decode, reference, orientation)
  // and cached. `source_path` is the job's submitted PDF (empty for none) whose page `page_num`
  // serves as the orientation reference, else the file's embedded preview. Throws InvalidIsiData
  // for a raster it cannot walk and std::system_error when the file cannot be examined or read.
  PlaneEntryPtr get_or_build(const std::filesystem::path& isi_path, const isi::IsiHeader& header,
                             const std::string& source_path, int page_num, int height);
  // For a thumbnail: a cached entry of the file's current version at any height (smallest first),
  // else one built at height 200 without a source PDF.
  PlaneEntryPtr planes_for_thumb(const std::filesystem::path& isi_path, const isi::IsiHeader& header);
  // Page `page_num` of the PDF (first page when out of range) rendered 300 pixels tall without its
  // page rotation; nullopt when there is none or it fails.
  std::optional<Image> reference_image(const std::string& source_path, int page_num);

  size_t size();
  // Number of decodes run by this cache (for tests of the sharing).
  size_t builds() const { return builds_; }
  // Number of build locks alive (only while a build runs or waits).
  size_t build_locks();

 private:
  struct BuildLock {
    util::Mutex mu;
    int users = 0;  // under the cache's mu_
  };
  std::shared_ptr<BuildLock> acquire_build_lock(const PlaneKey& key) TM_EXCLUDES(mu_);
  void release_build_lock(const PlaneKey& key) TM_EXCLUDES(mu_);

  core::App* app_;
  util::Mutex mu_;
  std::list<std::pair<PlaneKey, PlaneEntryPtr>> order_ TM_GUARDED_BY(mu_);  // least recently used first
  std::map<PlaneKey, std::list<std::pair<PlaneKey, PlaneEntryPtr>>::iterator> index_ TM_GUARDED_BY(mu_);
  std::map<PlaneKey, std::shared_ptr<BuildLock>> locks_ TM_GUARDED_BY(mu_);
  std::atomic<size_t> builds_{0};
};

}  // namespace tollmark::preview
