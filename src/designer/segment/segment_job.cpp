/*
 * Cuts the subject out of a layer and stores it as a mask layer. read_segment_layer goes through
 * the ink tiles once, gathering a small screen picture for the model and the full-size alpha.
 * run_segment_job passes that picture to the model, enlarges the resulting mask one band of tiles
 * at a time and stages the compressed tiles. Only after the commit does it settle the storage
 * hold, touch the document and build the result.
 */
#include "designer/segment/segment_job.hpp"

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "designer/colour/screen_table.hpp"
#include "designer/names.hpp"
#include "designer/place/layer_staging.hpp"
#include "designer/place/place_error.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/segment/inference.hpp"
#include "designer/segment/resample.hpp"
#include "designer/segment/segment_model.hpp"
#include "designer/documents/store.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_layers.hpp"
#include "util/log.hpp"

namespace tollmark::designer {
namespace {

constexpr int TILE = DESIGNER_TILE_PX;

// Where each input pixel of one axis goes in a box reduction: to out[i] with weight w0[i] and to
// out[i] + 1 with w1[i] (a reduction spreads no input pixel over more than two outputs).
struct Spread {
  std::vector<int> out;
  std::vector<float> w0, w1;
};

// Turns box_taps round, from the inputs of each output to the outputs of each input, so that
// pixels can be added as their tiles arrive. From 5 pixels to 2, input 2 lies half in each output
// and gets out 0 with w0 and w1 both 0.2. Needs in_len >= out_len; otherwise an input could feed
// more than two outputs.
Spread box_spread(int in_len, int out_len) {
  const AxisTaps taps = box_taps(in_len, out_len);
  Spread s;
  s.out.assign(in_len, -1);
  s.w0.assign(in_len, 0.0f);
  s.w1.assign(in_len, 0.0f);
  for (int o = 0; o < out_len; ++o)
    for (int k = 0; k < taps.taps; ++k) {
      const float w = taps.weights[static_cast<size_t>(o) * taps.taps + k];
      const int i = taps.first[o] + k;
      if (w == 0.0f || i >= in_len) continue;
      // Outputs are visited in rising order, so the first to claim an input is the lower of its
      // two; -1 marks an input not yet claimed.
      if (s.out[i] < 0) {
        s.out[i] = o;
        s.w0[i] = w;
      } else {
        s.w1[i] += w;  // o is out[i] + 1
      }
    }
  // An input that got no weight still needs a valid index, since out is used for indexing; with
  // both weights 0 it adds nothing.
  for (int i = 0; i < in_len; ++i)
    if (s.out[i] < 0) s.out[i] = 0;
  return s;
}

}  // namespace

SegmentLayer read_segment_layer(platform::FileSystem& files, const SegmentJob& job) {
  const int w = job.width, h = job.height;
  const auto [rw, rh] = segment_reduced_size(w, h);
  const Spread sx = box_spread(w, rw), sy = box_spread(h, rh);
  SegmentLayer out;
  out.alpha.assign(static_cast<size_t>(w) * h, 0);
  // Each output starts white; a pixel adds its weighted difference from white.
  std::vector<float> acc(static_cast<size_t>(rw) * rh * 3, 0.0f);
  // One output wider than the reduced picture, so that index o + 1 stays inside the row even for
  // the last output.
  std::vector<float> row(static_cast<size_t>(rw + 1) * 3, 0.0f);
  try {
    const DesignerDocAssets assets(files, job.doc_id, job.folder);
    // Tiles hold five samples a pixel, the four inks and then alpha. Each tile only adds to acc,
    // so an output that straddles two tiles collects its share from both.
    assets.for_each_tile(job.layer, w, h, 5, [&](int tx, int ty, const uint8_t* px) {
      const int x0 = tx * TILE, y0 = ty * TILE;
      const int cols = std::min(TILE, w - x0), rows = std::min(TILE, h - y0);
      // The outputs this tile can reach, one more on the right for pixels split over two. Only
      // this part of row is cleared and added, which keeps the work in proportion to the tile.
      const int o_first = sx.out[x0], o_last = std::min(sx.out[x0 + cols - 1] + 1, rw - 1);
      for (int r = 0; r < rows; ++r) {
        const int y = y0 + r;
        std::fill(row.begin() + o_first * 3, row.begin() + (o_last + 1) * 3, 0.0f);
        const uint8_t* src = px + static_cast<size_t>(r) * TILE * 5;
        uint8_t* alpha = &out.alpha[static_cast<size_t>(y) * w + x0];
        for (int c = 0; c < cols; ++c) {
          const uint8_t* p = src + static_cast<size_t>(c) * 5;
          alpha[c] = p[4];
          // Its difference from white would be 0, so the colour formula can be skipped. The alpha
          // has to be stored before this point.
          if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;  // no ink: white
          const auto rgb = designer_generic_screen(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f);
          const int x = x0 + c, o = sx.out[x];
          for (int ch = 0; ch < 3; ++ch) {
            const float d = static_cast<float>(rgb[ch]) - 255.0f;
            row[o * 3 + ch] += sx.w0[x] * d;
            if (sx.w1[x] != 0.0f) row[(o + 1) * 3 + ch] += sx.w1[x] * d;
          }
        }
        // The finished row is split over one or two output rows by sy, just as its pixels were
        // split over columns by sx.
        const int oy = sy.out[y];
        float* a0 = &acc[static_cast<size_t>(oy) * rw * 3];
        for (int i = o_first * 3; i < (o_last + 1) * 3; ++i) a0[i] += sy.w0[y] * row[i];
        if (sy.w1[y] != 0.0f && oy + 1 < rh) {
          float* a1 = &acc[static_cast<size_t>(oy + 1) * rw * 3];
          for (int i = o_first * 3; i < (o_last + 1) * 3; ++i) a1[i] += sy.w1[y] * row[i];
        }
      }
    });
  } catch (const DesignerAssetNotFound&) {
    throw PlaceError("not_found", std::nullopt, "layer");
  }
  out.reduced.width = rw;
  out.reduced.height = rh;
  out.reduced.channels = 3;
  out.reduced.pixels.resize(acc.size());
  // The sums are zero or negative, so an output nothing was added to comes out at 255; clip_byte
  // absorbs small rounding errors below 0.
  for (size_t i = 0; i < acc.size(); ++i) out.reduced.pixels[i] = clip_byte(255.0f + acc[i]);
  return out;
}

// The scale never exceeds 1, which keeps the sides within what box_taps accepts. The short side of
// a very thin layer could round to 0, so it is held at 1.
std::pair<int, int> segment_reduced_size(int width, int height) {
  const double scale = std::min(1.0, static_cast<double>(SEGMENT_PX) / std::max(width, height));
  auto side = [scale](int n) { return std::max(1, static_cast<int>(std::nearbyint(n * scale))); };
  return {side(width), side(height)};
}

// Edge tiles count as whole ones because they are padded before compression: 1000 x 600 pixels
// make 2 x 2 tiles of 512, so four times the limit of one tile.
uint64_t segment_bytes_at_most(int width, int height) {
  const auto tiles = [](int side) { return static_cast<uint64_t>((std::max(side, 1) + TILE - 1) / TILE); };
  return tiles(width) * tiles(height) * prep::zlib_bytes_at_most(static_cast<uint64_t>(TILE) * TILE);
}

Json run_segment_job(core::App& app, const SegmentJob& job, const JobProgress& progress) {
  const int w = job.width, h = job.height;
  SegmentLayer layer = read_segment_layer(app.files(), job);
  progress(0.1);

  Picture mask;
  try {
    mask = designer_segment(app, layer.reduced);
  } catch (const SegmentFailure& e) {
    // The job's error is its code alone: the runtime's reason goes to the log.
    log::warning("Designer segment job: the model failed: " + std::string(e.what()));
    throw PlaceError("failed");
  }
  // Frees the reduced picture, which is not needed again; the alpha is still used below.
  layer.reduced = Picture{};
  progress(0.8);

  // The mask enlarged to the layer, one band of tile rows at a time, limited by the alpha.
  const AxisTaps across = linear_taps(mask.width, w), down = linear_taps(mask.height, h);
  const int cols = (w + TILE - 1) / TILE, rows = (h + TILE - 1) / TILE;
  LayerStaging staging(app, job.doc_id, job.folder, job.mask_layer);
  std::vector<float> vrow(static_cast<size_t>(mask.width));
  // As wide as whole tiles, so the columns right of the layer stay 0. Clearing it for every band
  // does the same for the rows below the layer.
  std::vector<uint8_t> band(static_cast<size_t>(cols) * TILE * TILE);
  std::vector<uint8_t> tile(static_cast<size_t>(TILE) * TILE);
  uint64_t covered = 0, stored = 0;
  for (int ty = 0; ty < rows; ++ty) {
    std::fill(band.begin(), band.end(), 0);
    const int y0 = ty * TILE, band_rows = std::min(TILE, h - y0);
    const size_t band_w = static_cast<size_t>(cols) * TILE;
    for (int r = 0; r < band_rows; ++r) {
      const int y = y0 + r;
      std::fill(vrow.begin(), vrow.end(), 0.0f);
      const float* wy = &down.weights[static_cast<size_t>(y) * down.taps];
      // First blends the mask rows for this y into vrow; the loop over x then only has to blend
      // across that one row.
      for (int k = 0; k < down.taps && down.first[y] + k < mask.height; ++k) {
        if (wy[k] == 0.0f) continue;
        const uint8_t* src = &mask.pixels[static_cast<size_t>(down.first[y] + k) * mask.width];
        for (int i = 0; i < mask.width; ++i) vrow[i] += wy[k] * src[i];
      }
      uint8_t* dst = &band[static_cast<size_t>(r) * band_w];
      const uint8_t* alpha = &layer.alpha[static_cast<size_t>(y) * w];
      for (int x = 0; x < w; ++x) {
        const float* wx = &across.weights[static_cast<size_t>(x) * across.taps];
        float v = 0.0f;
        for (int k = 0; k < across.taps && across.first[x] + k < mask.width; ++k) v += wx[k] * vrow[across.first[x] + k];
        // A mask value of 200 over an alpha of 90 becomes 90, and a fully transparent pixel always
        // gets 0.
        const uint8_t sample = std::min(clip_byte(v), alpha[x]);
        dst[x] = sample;
        // Counts samples of 128 and above, after the limit by alpha, so transparent parts never
        // add to the coverage.
        covered += sample > 127;
      }
    }
    for (int tx = 0; tx < cols; ++tx) {
      for (int r = 0; r < TILE; ++r)
        std::copy_n(&band[static_cast<size_t>(r) * band_w + static_cast<size_t>(tx) * TILE], TILE, &tile[static_cast<size_t>(r) * TILE]);
      std::string stream = prep::zlib_compress6(tile.data(), tile.size());
      stored += stream.size();
      staging.write_tile(tx, ty, stream);
    }
  }
  try {
    staging.commit();
  } catch (const PlaceError& e) {
    // Tiles stored into the mask layer meanwhile (through the tile route) are kept.
    if (e.code() == "layer_exists") throw PlaceError("layer_exists", std::nullopt, "mask_layer");
    // Other codes pass on unchanged; the hold and the document below are then left alone.
    throw;
  }
  // `stored` is the sum of the compressed tile sizes, padding included, and is kept only once the
  // commit has succeeded.
  job.hold->keep(stored);  // what the mask took stays counted; the rest goes back

  {
    auto conn = designer_db(app);
    touch(conn, job.doc_id, job.device);
  }
  // A share of all the layer's pixels, transparent ones included, given to four decimals: 150000
  // of 1000 x 600 is 0.25.
  const double share = static_cast<double>(covered) / (static_cast<double>(w) * h);
  return Json{{"mask_layer", job.mask_layer},
              {"pixels", Json::array({w, h})},
              {"tiles", Json::array({cols, rows})},
              {"action", job.action},
              {"model", DESIGNER_SEGMENT_MODEL},
              {"coverage", std::round(share * 10000.0) / 10000.0}};
}

}  // namespace tollmark::designer
