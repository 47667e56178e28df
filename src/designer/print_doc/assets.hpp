#pragma once
// The reader of a design's stored pixels and placed files for the work that draws it: tile layers
// rebuilt at a size, the kept file of a placed PDF, and a layer's CMYK and (masked) alpha. Bound to
// one folder: a design's folder in the store, or a send's folder with the same layout. Keeps
// nothing between calls.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "designer/print_doc/print_json.hpp"
#include "platform/file_system.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

// A tile layer, placed file or design that is not there (or not usable); `id` is what was looked up.
class DesignerAssetNotFound : public std::runtime_error {
 public:
  explicit DesignerAssetNotFound(std::string id) : std::runtime_error("not found: " + id), id_(std::move(id)) {}
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

class DesignerDocAssets {
 public:
  // Reads `folder` through `files`; `doc_id` only names the design in the error. Throws
  // DesignerAssetNotFound (naming doc_id, or the folder when doc_id is empty) when the folder is no
  // directory.
  DesignerDocAssets(platform::FileSystem& files, std::string doc_id, fs::path folder);

  const fs::path& folder() const { return folder_; }
  // The tile layer rebuilt at width x height: 5 samples a pixel (C, M, Y, K, alpha), rows top
  // first. Throws DesignerAssetNotFound naming `layer` when no tile exists, or a tile inflates to
  // anything but one whole tile of that depth; a tile that is no zlib stream or cannot be read
  // throws std::runtime_error. The size must be 1 to 65536 a side.
  std::vector<uint8_t> raster(const std::string& layer, int width, int height) const;
  // The same for a one-sample mask layer.
  std::vector<uint8_t> mask(const std::string& layer, int width, int height) const;
  // Visits each tile of the layer's grid at width x height that has a file, rows of tiles top
  // first, with its whole inflated tile (512 x 512 pixels of `depth` samples; the parts beyond
  // the layer are not cut off). Throws as raster() does; gives the number of tiles visited, and
  // throws DesignerAssetNotFound when that is 0.
  size_t for_each_tile(const std::string& layer, int width, int height, int depth,
                       const std::function<void(int tx, int ty, const uint8_t* pixels)>& visit) const;
  // The kept file of the placed PDF: a plain file name from originals/<place_id>/place.json of
  // kind "pdf", lying inside that folder. Throws DesignerAssetNotFound naming the place id.
  fs::path pdf(const std::string& place_id) const;

 private:
  std::vector<uint8_t> tiles(const std::string& layer, int width, int height, int depth) const;

  std::string doc_id_;
  platform::FileSystem* files_;
  fs::path folder_;
};

// The reader of a design by its id (its folder in the store). Throws DesignerAssetNotFound naming
// the id when it is no design id or the folder is missing.
DesignerDocAssets designer_doc_assets(core::App& app, const std::string& doc_id);

// A layer's CMYK planes (4 samples a pixel, contiguous) and alpha (1 sample a pixel).
struct LayerPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> cmyk;
  std::vector<uint8_t> alpha;
};

// The pixels of a checked raster or plate layer, its mask (when `mask` is a non-empty text)
// multiplied into the alpha. Throws DesignerPrintError at where + ".layer" ("no such pixels in the
// document") when the pixels or the mask are not found.
LayerPixels designer_layer_pixels(const DesignerDocAssets& assets, const PrintValue& layer, const std::string& where);

// floor((alpha * mask + 127) / 255).
inline uint8_t designer_mask_product(uint8_t alpha, uint8_t mask) {
  return static_cast<uint8_t>((static_cast<unsigned>(alpha) * mask + 127) / 255);
}

}  // namespace tollmark::designer
