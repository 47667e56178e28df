/*
 * Collects a layer's tiles in a temporary folder and publishes them all with one rename.
 * write_tile() goes through the App's TileWriter, which calls the function that was set or else
 * write_staged_tile(). The order is construction, any number of write_tile() calls, then commit();
 * the destructor clears up when commit() was not reached or threw.
 */
#include "designer/place/layer_staging.hpp"

#include <cstdio>
#include <system_error>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/place/place_error.hpp"
#include "designer/documents/store.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

void write_staged_tile(platform::FileSystem& files, const fs::path& path, std::string_view data) {
  StagedFile file(files, path, data);
  file.commit();
}

TileWriter::TileWriter(core::App& app) : files_(app.files()) {}

void TileWriter::set(Fn write) {
  util::MutexLock lk(mu_);
  write_ = std::move(write);
}

void TileWriter::write(const fs::path& path, std::string_view data) const {
  Fn write;
  {
    util::MutexLock lk(mu_);
    // Copied under the lock and called outside it, so a slow write does not hold up other writers
    // or set().
    write = write_;
  }
  if (write) {
    write(path, data);
  } else {
    write_staged_tile(files_, path, data);
  }
}

LayerStaging::LayerStaging(core::App& app, std::string doc_id, const fs::path& design_folder, std::string layer_id)
    : app_(app), doc_id_(std::move(doc_id)), layer_id_(std::move(layer_id)) {
  const std::string name = layer_folder_name(layer_id_);
  target_ = design_folder / "tiles" / name;
  // The name is made from the target's own path, so that commit() needs only a rename.
  staging_ = platform::temporary_folder_name(target_);
  platform::throw_if_failed(platform::make_folders(app_.files(), staging_));
}

LayerStaging::~LayerStaging() {
  // After a commit the folder has moved to the layer's name and nothing is left to remove.
  if (committed_) return;
  // The tile list never reads a staging folder as a layer; one a failing disk keeps only takes room.
  if (const platform::WriteError err = platform::remove_tree(app_.files(), staging_))
    log::warning("Designer: could not remove the tiles of a layer not placed: " + err.describe());
}

void LayerStaging::write_tile(int tx, int ty, std::string_view data) {
  // Tile tx 3, ty 5 is stored as 3_5.z.
  app_.service<TileWriter>()->write(staging_ / (std::to_string(tx) + "_" + std::to_string(ty) + ".z"), data);
}

void LayerStaging::commit() {
  auto guard = lock_design(app_, doc_id_);
  if (platform::is_folder_itself(app_.files(), target_)) {
    // Looked at again under the lock, since tiles may have come since the layer was reserved.
    // Going up twice from tiles/<layer folder> gives the design folder.
    if (layer_has_tiles(app_.files(), target_.parent_path().parent_path(), layer_id_))
      throw PlaceError("layer_exists", std::nullopt, "layer_id");
    platform::throw_if_failed(platform::remove_file(app_.files(), target_));  // an empty folder
  }
  // Under the layer's name with the tiles folder synced: a layer a job said placed survives a power cut.
  platform::throw_if_failed(platform::rename_durably(app_.files(), staging_, target_));
  // Set last: if a step above throws, the destructor still removes the staging folder.
  committed_ = true;
}

}  // namespace tollmark::designer
