#pragma once
// The tiles of a new layer, written where no reader looks until the layer is complete: a staging
// folder beside the design's layer folders (tiles/.<layer folder>.<32 hex>, a name the tile list
// never reads as a layer). commit() renames it to the layer's folder under the design's lock; a
// staging that is dropped without commit() is removed with everything in it, so a failed job
// leaves no half layer and the layer id is free again.
//
// Used by one thread (the job that writes the layer).
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// Writes `data` as the file `path` through `files`: under a temporary name, synced and renamed into
// place; a failed write leaves no temporary file. Throws on failure.
void write_staged_tile(platform::FileSystem& files, const std::filesystem::path& path, std::string_view data);

// The write of one tile into a staging folder, replaceable so that tests can make a layer fail
// part way (a full disk, a name that cannot be taken). An App service; the default is
// write_staged_tile on the App's file system.
class TileWriter {
 public:
  using Fn = std::function<void(const std::filesystem::path& path, std::string_view data)>;
  explicit TileWriter(core::App& app);
  void set(Fn write);
  void write(const std::filesystem::path& path, std::string_view data) const;

 private:
  platform::FileSystem& files_;
  mutable util::Mutex mu_;
  Fn write_ TM_GUARDED_BY(mu_);
};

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
