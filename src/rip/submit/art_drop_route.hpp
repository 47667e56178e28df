#pragma once
// The HTTP face of the art-drop inbox, /api/art-drop: GET lists the calling device's drops, POST
// drops one or more PDFs (multipart parts named "file"), DELETE removes one of the device's drops
// ({"id": ...}). Every answer sets the signed device cookie. The listing has the shape of a watched
// art folder's group (plus "drop": true), its entries those of an art folder's files plus "drop_id".
// Request threads only; storing is serialised by the store's own lock.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

constexpr const char* ART_DROP_GROUP_PREFIX = "drop:";

// First-page size of PDFs in inches, cached per path with the size and modification time it was
// read for, so a listing opens a PDF only when it is new or changed. Safe from any thread.
class ArtPageSizes {
 public:
  explicit ArtPageSizes(core::App&) {}
  struct PageSize {
    std::optional<double> height_in, width_in;
  };
  // Height and width of the first page's media box, rounded to 3 decimals; both empty when the page
  // cannot be read. Never throws.
  PageSize lookup(const std::string& path, int64_t size_bytes, double mtime);

 private:
  struct Entry {
    int64_t size_bytes = 0;
    double mtime = 0;
    PageSize size;
  };
  std::mutex mu_;  // guards cache_
  std::map<std::string, Entry> cache_;
};

// Normalised path -> {"at", "status"} of the newest job (not removed) that has the path as its
// original or source path. Empty (after a debug line) when the job database cannot be read.
std::map<std::string, Json> art_job_index(core::App& app);

// The drop group of a device. Throws db::DbError when the drop rows cannot be read.
Json art_drop_group(core::App& app, const std::string& device);

// Adds the handler "art_drop".
void register_art_drop_routes(core::App& app, web::HandlerMap& handlers);

}  // namespace tollmark::rip
