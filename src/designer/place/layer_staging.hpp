#pragma once
// The tiles of a new layer, written where no reader looks until the layer is complete: a staging
// folder beside the design's layer folders (tiles/.<layer folder>.<32 hex>, a name the tile list
// never reads as a layer). commit() renames it to the layer's folder under the design's lock; a
// staging that is dropped without commit() is removed with everything in it, so a failed job
// leaves no half layer and the layer id is free again.
//
// Used by one thread (the job that writes the layer).
#include <filesystem>
#include <string>
#include <string_view>

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

class LayerStaging {
 public:
  // Creates the staging folder (and tiles/ when missing); throws fs::filesystem_error on failure.
  LayerStaging(core::App& app, std::string doc_id, const std::filesystem::path& design_folder, std::string layer_id);
  ~LayerStaging();  // removes the staging folder unless committed
  LayerStaging(const LayerStaging&) = delete;
  LayerStaging& operator=(const LayerStaging&) = delete;

  const std::filesystem::path& dir() const { return staging_; }
  // The layer's final folder: tiles/<layer folder>.
  const std::filesystem::path& target() const { return target_; }
  // Stores one tile (a zlib stream) as <tx>_<ty>.z in the staging folder: written under a
  // temporary name, synced and renamed; a failed write leaves no temporary file. Throws on failure.
  void write_tile(int tx, int ty, std::string_view data);
  // Moves the staging folder to the layer's folder under the design's lock. An empty layer folder
  // is replaced; one holding tiles is not (PlaceError "layer_exists", field "layer_id").
  void commit();

 private:
  core::App& app_;
  std::string doc_id_;
  std::string layer_id_;
  std::filesystem::path staging_, target_;
  bool committed_ = false;
};

}  // namespace tollmark::designer
