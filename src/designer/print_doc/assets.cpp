/*
 * Loads a document's stored pixels and placed PDF files for printing. A layer or mask is kept as
 * separately compressed square tiles, which are inflated one at a time and copied into a single
 * buffer of the layer's size. designer_layer_pixels then splits that buffer into ink samples and
 * alpha, with the mask worked into the alpha. Absent assets raise DesignerAssetNotFound, while
 * tiles that cannot be read or inflated raise std::runtime_error, so callers can tell the two
 * apart.
 */
#include "designer/print_doc/assets.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "core/app.hpp"
#include "designer/names.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/documents/store.hpp"
#include "platform/file_reads.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {
namespace {

constexpr size_t TILE = DESIGNER_TILE_PX;

// Inflates one zlib stream, producing at most `cap` bytes (more means the data is bigger than
// asked). Throws std::runtime_error when the data is no complete zlib stream.
std::string inflate_capped(const std::string& data, size_t cap) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw std::runtime_error("the inflater did not start");
  std::string out(cap, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(cap);
  // Z_FINISH asks for the whole stream in one call, so Z_STREAM_END is the only sign of complete
  // data. Bytes after the stream's end are ignored.
  const int rc = inflate(&zs, Z_FINISH);
  const size_t produced = cap - zs.avail_out;
  inflateEnd(&zs);
  if (rc == Z_STREAM_END) {
    out.resize(produced);
    return out;
  }
  // A full buffer is returned at length `cap` and not as an error, leaving the caller to see from
  // the size that the data is too long. A truncated stream stops with room left over and falls
  // through to the throw.
  if ((rc == Z_BUF_ERROR || rc == Z_OK) && zs.avail_out == 0) return out;  // full: too big
  throw std::runtime_error("a tile that is not a zlib stream");
}

// The name must be a single path component. The colon is refused because Windows gives it a
// meaning in drive and stream names, and a zero byte because system calls would end the name
// there.
bool plain_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

DesignerDocAssets::DesignerDocAssets(platform::FileSystem& files, std::string doc_id, fs::path folder)
    : doc_id_(std::move(doc_id)), files_(&files), folder_(std::move(folder)) {
  // Checked once, at construction; the error names the folder when there is no document id.
  if (folder_.empty() || !platform::is_folder(*files_, folder_))
    throw DesignerAssetNotFound(doc_id_.empty() ? folder_.string() : doc_id_);
}

DesignerDocAssets designer_doc_assets(core::App& app, const std::string& doc_id) {
  auto dir = doc_dir(app, doc_id);
  if (!dir) throw DesignerAssetNotFound(doc_id);
  return DesignerDocAssets(app.files(), doc_id, *dir);
}

std::vector<uint8_t> DesignerDocAssets::raster(const std::string& layer, int width, int height) const {
  // Five bytes a pixel: four ink samples, then alpha.
  return tiles(layer, width, height, 5);
}

std::vector<uint8_t> DesignerDocAssets::mask(const std::string& layer, int width, int height) const {
  return tiles(layer, width, height, 1);
}

// Visits the tiles row by row and returns how many were found, which is never 0 because a layer
// without a single tile throws. The pixels passed to `visit` live only for that call. Every stored
// tile is a full TILE by TILE square, also at the right and bottom edges, so the visitor must cut
// off what lies outside the layer.
size_t DesignerDocAssets::for_each_tile(const std::string& layer, int width, int height, int depth,
                                        const std::function<void(int tx, int ty, const uint8_t* pixels)>& visit) const {
  if (width < 1 || height < 1 || width > 65536 || height > 65536)
    throw std::invalid_argument("a layer size of 1 to 65536 pixels a side");
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  const size_t tile_bytes = TILE * TILE * static_cast<size_t>(depth);
  size_t found = 0;
  // A layer one pixel wider than TILE still has two columns, since tx = 1 starts at TILE, which is
  // less than w.
  for (size_t ty = 0; ty * TILE < h; ++ty) {
    for (size_t tx = 0; tx * TILE < w; ++tx) {
      auto rel = tile_rel(layer, std::to_string(tx) + "_" + std::to_string(ty));
      if (!rel) continue;
      const fs::path file = folder_ / *rel;
      // A tile that is not there is blank; one that cannot be looked at or read fails the layer.
      platform::FileStatus st;
      if (const std::error_code ec = files_->status(file, st)) {
        if (ec == std::errc::no_such_file_or_directory) continue;
        throw std::runtime_error("a tile that cannot be read");
      }
      if (st.kind != platform::FileKind::file) continue;
      auto data = platform::read_file(*files_, file);
      if (!data) throw std::runtime_error("a tile that cannot be read");
      // The one extra byte exposes oversized tiles: data longer than tile_bytes fills the buffer
      // to tile_bytes + 1 and fails the size test, without being inflated any further.
      const std::string pixels = inflate_capped(*data, tile_bytes + 1);
      if (pixels.size() != tile_bytes) throw DesignerAssetNotFound(layer);
      ++found;
      visit(static_cast<int>(tx), static_cast<int>(ty), reinterpret_cast<const uint8_t*>(pixels.data()));
    }
  }
  if (!found) throw DesignerAssetNotFound(layer);
  return found;
}

std::vector<uint8_t> DesignerDocAssets::tiles(const std::string& layer, int width, int height, int depth) const {
  // The clamp keeps a negative size from turning into a huge unsigned one; for_each_tile rejects
  // anything below 1 before the visitor runs.
  const size_t w = static_cast<size_t>(std::max(width, 0)), h = static_cast<size_t>(std::max(height, 0));
  const size_t d = static_cast<size_t>(depth);
  // Only the layer's own pixels are kept: each tile's part inside the layer is copied in place.
  std::vector<uint8_t> out;
  for_each_tile(layer, width, height, depth, [&](int tx_, int ty_, const uint8_t* pixels) {
    const size_t tx = static_cast<size_t>(tx_), ty = static_cast<size_t>(ty_);
    // Allocated at the first good tile, so a refused size or a layer with no tiles costs no
    // buffer. The zero fill is what makes missing tiles blank.
    if (out.empty()) out.assign(w * h * d, 0);
    // For a layer TILE + 10 pixels wide, column 1 copies min(TILE, 10) = 10 pixels of each row.
    // Source rows are TILE pixels apart and target rows w apart, hence the copy row by row.
    const size_t cols = std::min(TILE, w - tx * TILE), rows = std::min(TILE, h - ty * TILE);
    for (size_t r = 0; r < rows; ++r)
      std::memcpy(out.data() + ((ty * TILE + r) * w + tx * TILE) * d, pixels + r * TILE * d, cols * d);
  });
  return out;
}

fs::path DesignerDocAssets::pdf(const std::string& place_id) const {
  // Checked before the id is used as a folder name. The later refusals throw the same error, so a
  // caller cannot tell a missing record from a malformed one.
  if (!is_doc_id(place_id)) throw DesignerAssetNotFound(place_id);
  const fs::path record_dir = folder_ / "originals" / place_id;
  auto text = platform::read_file(*files_, record_dir / "place.json");
  if (!text || !util::is_strict_utf8(*text)) throw DesignerAssetNotFound(place_id);
  PrintValue record;
  try {
    record = parse_print_json(*text);
  } catch (const PrintJsonError&) {
    throw DesignerAssetNotFound(place_id);
  }
  const PrintValue* kind = record.find("kind");
  const PrintValue* file = record.find("file");
  if (!record.is_object() || !kind || !kind->is_string() || kind->text != "pdf" || !file || !file->is_string() ||
      !plain_file_name(file->text))
    throw DesignerAssetNotFound(place_id);
  const fs::path candidate = record_dir / file->text;
  if (!platform::is_file(*files_, candidate)) throw DesignerAssetNotFound(place_id);
  // The real path (links followed) must stay inside the record's folder, right in it.
  fs::path real, real_dir;
  // The name test cannot see a link, so both paths are resolved and compared: a link to a file in
  // another folder has a different parent and is refused. A path that cannot be resolved is
  // refused too.
  if (files_->real_path(candidate, real) || files_->real_path(record_dir, real_dir) || real.parent_path() != real_dir)
    throw DesignerAssetNotFound(place_id);
  return candidate;
}

// The layer must already be checked: `pixels` with two numbers and a `layer` member are used
// without a test. A mask that is absent, not a string or empty means no mask.
LayerPixels designer_layer_pixels(const DesignerDocAssets& assets, const PrintValue& layer, const std::string& where) {
  const auto& size = layer.find("pixels")->items;
  LayerPixels out;
  out.width = static_cast<int>(size.at(0).number);
  out.height = static_cast<int>(size.at(1).number);
  const PrintValue* mask_id = layer.find("mask");
  const bool masked = mask_id && mask_id->is_string() && !mask_id->text.empty();
  std::vector<uint8_t> mask;
  try {
    out.cmyk = assets.raster(layer.find("layer")->text, out.width, out.height);
    if (masked) mask = assets.mask(mask_id->text, out.width, out.height);
  } catch (const DesignerAssetNotFound&) {
    // Only a missing asset is turned into a print error at the layer's place in the document; a
    // tile that cannot be read or inflated passes through as std::runtime_error.
    throw DesignerPrintError(where + ".layer", "no such pixels in the document");
  }
  const size_t n = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  if (out.cmyk.size() != n * 5) throw DesignerPrintError(where + ".pixels", "not the size of the layer's pixels");
  // Alpha out first, then the four ink samples of each pixel moved down in place (4i + c never
  // passes 5i + c), so the pixels are never held twice.
  out.alpha.resize(n);
  // This pass must finish before the samples move: moving pixel 1 writes bytes 4 to 7, and byte 4
  // is the alpha of pixel 0.
  for (size_t i = 0; i < n; ++i) {
    const uint8_t a = out.cmyk[i * 5 + 4];
    out.alpha[i] = masked ? designer_mask_product(a, mask[i]) : a;
  }
  // Goes upward so that each target lies at or before its source and no unread pixel is
  // overwritten. Pixel 1 moves from bytes 5-8 to 4-7, an overlap that needs memmove.
  for (size_t i = 0; i < n; ++i) std::memmove(out.cmyk.data() + i * 4, out.cmyk.data() + i * 5, 4);
  out.cmyk.resize(n * 4);
  return out;
}

}  // namespace tollmark::designer
