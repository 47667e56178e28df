#include "designer/place/place_job.hpp"

#include <algorithm>
#include <climits>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/place/cmyka.hpp"
#include "designer/place/image_source.hpp"
#include "designer/place/layer_staging.hpp"
#include "designer/place/proxy_render.hpp"
#include "designer/place/resampler.hpp"
#include "designer/place/tile_deflate.hpp"
#include "designer/documents/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_layers.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

namespace {

constexpr int TILE_CHANNELS = 5;

// The length of the kept original; throws when it cannot be looked at.
uint64_t kept_size(platform::FileSystem& files, const fs::path& kept) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(kept, st)) throw fs::filesystem_error("cannot read", kept, ec);
  return st.size;
}

std::string lower_extension(const std::string& name) {
  std::string ext = fs::path(name).extension().string();
  if (ext.size() < 2) return "";
  for (size_t i = 1; i < ext.size(); ++i) {
    const auto c = static_cast<unsigned char>(ext[i]);
    if (!std::isalnum(c)) return "";  // only plain extensions name a kept copy
    ext[i] = static_cast<char>(std::tolower(c));
  }
  return ext;
}

// Whether `path` lies in `folder` by its text (both made absolute and normal).
bool text_inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.lexically_normal().string();
  std::string f = folder.lexically_normal().string();
  if (!f.empty() && f.back() != '/') f += '/';
  return p.rfind(f, 0) == 0;
}

void write_file_atomically(core::App& app, const fs::path& path, std::string_view data) {
  platform::throw_if_failed(platform::write_file_atomic(app.files(), path, data));
}

// Gathers converted rows into whole tile rows and writes each as one row of tiles.
class TileRows {
 public:
  TileRows(LayerStaging& staging, int64_t width)
      : staging_(staging), width_(width), block_(static_cast<size_t>(PLACE_TILE_PX * width * TILE_CHANNELS), 0) {}

  void take(const std::vector<uint8_t>& rows, int64_t count) {
    const size_t row_bytes = static_cast<size_t>(width_) * TILE_CHANNELS;
    int64_t at = 0;
    while (at < count) {
      const int64_t room = PLACE_TILE_PX - count_;
      const int64_t n = std::min(room, count - at);
      std::memcpy(block_.data() + static_cast<size_t>(count_) * row_bytes, rows.data() + static_cast<size_t>(at) * row_bytes,
                  static_cast<size_t>(n) * row_bytes);
      count_ += n;
      at += n;
      if (count_ == PLACE_TILE_PX) flush();
    }
  }

  // Hands the gathered rows (a whole tile row, or the last rows of the image) over in batches of
  // tiles; each batch is compressed while the next is cut and the next rows are made, and written
  // once compressed, in order.
  void flush() {
    if (count_ == 0) return;
    const size_t row_bytes = static_cast<size_t>(width_) * TILE_CHANNELS;
    // Rows below the image are zero: no ink, transparent.
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(count_ * row_bytes), block_.end(), 0);
    const int64_t cols = (width_ + PLACE_TILE_PX - 1) / PLACE_TILE_PX;
    const int ty = static_cast<int>(y_ / PLACE_TILE_PX);
    for (int64_t first = 0; first < cols; first += static_cast<int64_t>(PLACE_DEFLATE_BATCH_TILES)) {
      const int64_t last = std::min<int64_t>(cols, first + static_cast<int64_t>(PLACE_DEFLATE_BATCH_TILES));
      std::vector<std::vector<uint8_t>> batch(static_cast<size_t>(last - first));
      for (int64_t tx = first; tx < last; ++tx) cut_tile(tx, batch[static_cast<size_t>(tx - first)]);
      write_pending();
      deflater_.start(std::move(batch));
      pending_ = {static_cast<int>(first), ty};
    }
    y_ += count_;
    count_ = 0;
  }

  // Writes the batch still being compressed; after the last rows.
  void finish() {
    flush();
    write_pending();
  }

 private:
  // Tile column tx of the gathered rows, zero right of the image.
  void cut_tile(int64_t tx, std::vector<uint8_t>& tile) const {
    const size_t row_bytes = static_cast<size_t>(width_) * TILE_CHANNELS;
    const size_t tile_row = static_cast<size_t>(PLACE_TILE_PX) * TILE_CHANNELS;
    tile.assign(tile_row * static_cast<size_t>(PLACE_TILE_PX), 0);
    const int64_t x0 = tx * PLACE_TILE_PX;
    const int64_t span = std::min<int64_t>(PLACE_TILE_PX, width_ - x0);
    for (int64_t r = 0; r < PLACE_TILE_PX; ++r)
      std::memcpy(tile.data() + static_cast<size_t>(r) * tile_row,
                  block_.data() + static_cast<size_t>(r) * row_bytes + static_cast<size_t>(x0) * TILE_CHANNELS,
                  static_cast<size_t>(span) * TILE_CHANNELS);
  }

  void write_pending() {
    if (!deflater_.pending()) return;
    const std::vector<std::string> streams = deflater_.take();
    for (size_t i = 0; i < streams.size(); ++i)
      staging_.write_tile(pending_.first + static_cast<int>(i), pending_.second, streams[i]);
  }

  LayerStaging& staging_;
  int64_t width_;
  std::vector<uint8_t> block_;
  TileBatchDeflater deflater_;
  std::pair<int, int> pending_;  // the tile column and row of the pending batch's first tile
  int64_t count_ = 0;
  int64_t y_ = 0;
};

}  // namespace

std::string kept_copy_name(const std::string& display_name, const fs::path& file) {
  std::string ext = lower_extension(display_name);
  if (ext.empty()) ext = lower_extension(file.filename().string());
  return "original" + ext;
}

fs::path place_keep_original(core::App& app, const fs::path& src, const fs::path& dest_dir, const std::string& name) {
  platform::throw_if_failed(platform::make_folders(app.files(), dest_dir));
  const fs::path target = dest_dir / name;
  if (text_inside(fs::absolute(src), fs::absolute(place_uploads_root(app)))) {
    link_or_copy(app, src, target);
  } else {
    copy_then_rename(app.files(), src, target);
  }
  return target;
}

Json place_write_layer(core::App& app, PlaceSource& source, int64_t out_w, int64_t out_h,
                       const std::optional<PresetProfile>& profile, LayerStaging& staging,
                       const std::function<void(double)>& progress) {
  TileRows tiles(staging, out_w);
  Json facts;
  place_resample(
      source, out_w, out_h,
      [&](int64_t, PlaceImage& band) {
        CmykaBand converted = place_cmyka(app, band, profile, source.icc());
        facts = std::move(converted.facts);
        tiles.take(converted.px, band.height);
      },
      progress);
  tiles.finish();
  return facts;
}

uint64_t place_bytes_at_most(core::App& app, const PlaceOrder& order, uint64_t body_bytes) {
  uint64_t total = platform::file_size(app.files(), order.item.path).value_or(0) + PLACE_RECORD_BYTES + 2 * body_bytes;
  if (order.item.kind == "pdf") return total + prep::png_bytes_at_most(PLACE_PDF_PROXY_PX, PLACE_PDF_PROXY_PX);
  const auto tiles = [](int64_t side) { return static_cast<uint64_t>((side + PLACE_TILE_PX - 1) / PLACE_TILE_PX); };
  const uint64_t tile_bytes = prep::zlib_bytes_at_most(static_cast<uint64_t>(PLACE_TILE_PX * PLACE_TILE_PX) * TILE_CHANNELS);
  return total + tiles(order.out_w) * tiles(order.out_h) * tile_bytes + prep::png_bytes_at_most(PLACE_PROXY_PX, PLACE_PROXY_PX);
}

Json place_run(core::App& app, const PlaceOrder& order, const JobProgress& progress) {
  const fs::path place_dir = order.folder / "originals" / order.place_id;
  // A placement that fails leaves nothing: its folder (the kept original, the proxy, the record)
  // goes whole, and the layer's tiles stay staged until the rest is there.
  bool placed = false;
  const util::ScopeGuard drop_unplaced([&] {
    if (placed) return;
    // No record names the folder of a placement that failed; what a failing disk keeps only takes room.
    if (const platform::WriteError err = platform::remove_tree(app.files(), place_dir))
      log::warning("Designer: could not remove the files of a placement that failed: " + err.describe());
  });
  const std::string file_name = kept_copy_name(order.item.name, order.item.path);
  const fs::path kept = place_keep_original(app, order.item.path, place_dir, file_name);
  const Json& body = order.body;

  Json result = {{"place_id", order.place_id},
                 {"item", body["item"]},
                 {"kind", order.item.kind},
                 {"layer_id", body["layer_id"]},
                 {"width_in", body["width_in"]},
                 {"height_in", body["height_in"]},
                 {"original", {{"name", order.item.name}, {"bytes", static_cast<int64_t>(kept_size(app.files(), kept))}}}};

  std::optional<LayerStaging> staging;
  if (order.item.kind == "pdf") {
    // A page number beyond any document's pages stays beyond them (never wraps round).
    const Json& asked = body.contains("page") ? body["page"] : Json(1);
    const int page = asked.is_number_unsigned() && asked.get<uint64_t>() > INT32_MAX ? INT32_MAX
                     : asked.get<int64_t>() > INT32_MAX                               ? INT32_MAX
                                                                                      : static_cast<int>(asked.get<int64_t>());
    PageRender render = place_pdf_render(app, kept, page, PLACE_PDF_PROXY_PX);
    write_file_atomically(app, place_dir / "proxy.png", proxy_png(render.image));
    result["page"] = page;
    result["page_in"] = Json::array({render.width_in, render.height_in});
  } else {
    PlaceSource source(app.files(), kept, std::make_pair(order.out_w, order.out_h));
    // Refused before a tile is written: a layer or a proxy that would shrink the image too hard.
    place_check_window(source.width(), source.height(), source.channels(), order.out_w, order.out_h);
    const auto [proxy_w, proxy_h] = place_proxy_size(source.width(), source.height());
    place_check_window(source.width(), source.height(), source.channels(), proxy_w, proxy_h);
    staging.emplace(app, order.doc_id, order.folder, body["layer_id"].get<std::string>());
    const Json facts = place_write_layer(app, source, order.out_w, order.out_h, order.profile, *staging,
                                         [&](double f) { progress(0.9 * f); });

    const std::string item_id = body["item"].is_string() ? body["item"].get<std::string>() : "";
    const fs::path upload_proxy =
        item_id.rfind("u_", 0) == 0 ? place_upload_dir(app, item_id.substr(2)) / "proxy.png" : fs::path();
    if (!upload_proxy.empty() && platform::is_file(app.files(), upload_proxy)) {
      copy_then_rename(app.files(), upload_proxy, place_dir / "proxy.png");
    } else {
      write_file_atomically(app, place_dir / "proxy.png", proxy_png(place_proxy_image(source)));
    }
    result["ppi"] = body["ppi"];
    result["pixels"] = Json::array({order.out_w, order.out_h});
    result["tile_px"] = PLACE_TILE_PX;
    result["tiles"] = Json::array({(order.out_w + PLACE_TILE_PX - 1) / PLACE_TILE_PX,
                                   (order.out_h + PLACE_TILE_PX - 1) / PLACE_TILE_PX});
    result["channels"] = "cmyka8";
    result["source_pixels"] = Json::array({source.width(), source.height()});
    result["profile"] = facts;
  }

  Json record = result;
  record["file"] = file_name;
  record["placed_at"] = place_now_iso();
  write_json_file(app.files(), place_dir / "place.json", record);

  core::Connection conn = designer_db(app);
  try {
    touch(conn, order.doc_id, order.device);
  } catch (...) {
    conn.close();
    throw;
  }
  conn.close();
  // The layer appears whole, once everything it needs is there.
  if (staging) staging->commit();
  placed = true;
  // What the placement stored stays counted in the caller's share; the rest of what it was given
  // room for goes back.
  uint64_t written = 0;
  try {
    written = folder_bytes(app.files(), place_dir) +
              (staging ? folder_bytes(app.files(), order.folder / "tiles" / layer_folder_name(body["layer_id"].get<std::string>())) : 0);
  } catch (const std::exception&) {
    written = order.hold->counted();  // what cannot be looked at stays counted
  }
  order.hold->keep(written);
  return result;
}

}  // namespace tollmark::designer
