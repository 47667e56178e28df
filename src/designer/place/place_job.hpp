#pragma once
// The place job: keeps a copy of the placed file in the design's placement folder, streams an
// image band by band into the new layer's 512-pixel CMYK-plus-alpha tiles (written into a staging
// folder that becomes the layer only when complete), makes the proxy picture, writes place.json
// last and touches the design. A PDF gets only its kept copy, a page proxy and place.json.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "designer/colour/preset_profiles.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/place/library_items.hpp"
#include "web/stored_share.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr int64_t PLACE_OUT_MAX_PIXELS = 200000000;

struct PlaceOrder {
  std::string doc_id;
  std::filesystem::path folder;  // the design's folder
  std::string place_id;
  Json body;                     // the accepted request body
  ResolvedItem item;
  int64_t out_w = 1, out_h = 1;
  std::string device;
  std::optional<PresetProfile> profile;
  std::shared_ptr<LayerReservation> reservation;  // held until the job ends
  // What the placement may store, counted in the share of the caller that asked for it (never null).
  std::shared_ptr<web::StoredHold> hold = std::make_shared<web::StoredHold>();
};

// What a placement may store at most: the kept copy of the file (a copy when no link can be made),
// for an image the new layer's tiles (each one zlib stream of a whole tile of CMYK and alpha, at
// most what deflate adds to it) and its proxy, for a PDF its page proxy, and its record
// (PLACE_RECORD_BYTES and the request `body_bytes` again).
constexpr uint64_t PLACE_RECORD_BYTES = uint64_t{64} << 10;
uint64_t place_bytes_at_most(core::App& app, const PlaceOrder& order, uint64_t body_bytes);


// The kept copy's name: "original" + the lower-cased extension of the display name, else of the
// file's own name.
std::string kept_copy_name(const std::string& display_name, const std::filesystem::path& file);

// Keeps `src` as `dest_dir`/`name`: a hard link for a file from the uploads folder (a copy when no
// link can be made), a copy for any other file. Returns the kept copy's path.
std::filesystem::path place_keep_original(core::App& app, const std::filesystem::path& src,
                                          const std::filesystem::path& dest_dir, const std::string& name);

class LayerStaging;
class PlaceSource;

// Streams the source, scaled to out_w x out_h and converted band by band, into the staged
// layer's tiles, one whole tile row at a time; gives the colour facts of the last band.
// `progress` gets the fraction of output rows done.
Json place_write_layer(core::App& app, PlaceSource& source, int64_t out_w, int64_t out_h,
                       const std::optional<PresetProfile>& profile, LayerStaging& staging,
                       const std::function<void(double)>& progress);

// Runs one placement; returns the result record (place.json without file and placed_at).
Json place_run(core::App& app, const PlaceOrder& order, const JobProgress& progress);

}  // namespace tollmark::designer
