#pragma once
// The segment job: a raster layer of a design cut into a new one-sample mask layer holding its
// subject. The layer is read tile by tile (never whole: only its alpha is kept, one byte a pixel),
// its screen colours are reduced with a box filter to at most SEGMENT_PX a side on the way, the
// model finds the subject there, and the mask is enlarged back (bilinear) tile by tile, limited by
// the layer's alpha, and written through a staging folder that becomes the mask layer only once
// every tile is in it. Runs on the designer worker.
#include <filesystem>
#include <memory>
#include <string>

#include "designer/place/job_runner.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/segment/inference.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"
#include "web/stored_share.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

struct SegmentJob {
  std::string doc_id;
  std::filesystem::path folder;  // the design's folder
  std::string layer, mask_layer, action, device;
  int width = 0, height = 0;
  std::shared_ptr<LayerReservation> reservation;  // held until the job ends
  // What the mask may store, counted in the share of the caller that asked for it (never null).
  std::shared_ptr<web::StoredHold> hold = std::make_shared<web::StoredHold>();
};

// What the mask layer of a width x height layer may store at most: each of its 512-pixel tiles one
// zlib stream of a whole tile of one sample, at most what deflate adds to it.
uint64_t segment_bytes_at_most(int width, int height);

// The reduced size of a w x h layer for the model: scale = min(1, SEGMENT_PX / max(w, h)), each
// side w x scale rounded half to even, at least 1.
std::pair<int, int> segment_reduced_size(int width, int height);

// The layer as the model is given it: its screen picture box-reduced to segment_reduced_size,
// and its alpha (width x height), read a tile at a time. Positions without a tile are
// transparent and without ink. Throws PlaceError "not_found" (field "layer") as the job does.
struct SegmentLayer {
  Picture reduced;
  std::vector<uint8_t> alpha;
};
SegmentLayer read_segment_layer(platform::FileSystem& files, const SegmentJob& job);

// Runs the job: the result {mask_layer, pixels, tiles, action, model, coverage}. Throws
// PlaceError "not_found" (field "layer") for a layer that cannot be read, PlaceError "failed" when
// the model fails; other failures pass on.
Json run_segment_job(core::App& app, const SegmentJob& job, const JobProgress& progress);

}  // namespace tollmark::designer
