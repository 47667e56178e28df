/*
 * Keeps a new layer's id claimed from the queuing of its job until the job lets go of it.
 * reserve_new_layer() takes the design's lock, looks for tiles on disk, then claims the id in the
 * table and returns a guard whose destructor gives it back. The table has its own mutex, so a
 * release does not need the design's lock.
 */
#include "designer/place/layer_reservations.hpp"

#include <system_error>

#include "core/app.hpp"
#include "designer/files.hpp"
#include "designer/names.hpp"
#include "designer/documents/store.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

bool LayerReservations::reserve(const std::string& doc_id, const std::string& layer_id) {
  util::MutexLock lk(mu_);
  // Test and claim are one step under the mutex, so of two callers only one gets true.
  return held_.emplace(doc_id, layer_id).second;
}

void LayerReservations::release(const std::string& doc_id, const std::string& layer_id) {
  util::MutexLock lk(mu_);
  held_.erase({doc_id, layer_id});
}

bool LayerReservations::reserved(const std::string& doc_id, const std::string& layer_id) const {
  util::MutexLock lk(mu_);
  return held_.count({doc_id, layer_id}) > 0;
}

LayerReservation::LayerReservation(std::shared_ptr<LayerReservations> table, std::string doc_id, std::string layer_id)
    : table_(std::move(table)), doc_id_(std::move(doc_id)), layer_id_(std::move(layer_id)) {}

// The guard shares ownership of the table, so the table is still there for this call.
LayerReservation::~LayerReservation() { table_->release(doc_id_, layer_id_); }

bool layer_has_tiles(platform::FileSystem& files, const fs::path& design_folder, const std::string& layer_id) {
  const fs::path dir = design_folder / "tiles" / layer_folder_name(layer_id);
  platform::FileStatus st;
  if (const std::error_code ec = files.link_status(dir, st)) {
    if (platform::names_nothing(ec)) return false;
    // Reading this failure as "no tiles" would let a job claim a layer that may exist.
    throw fs::filesystem_error("cannot look at", dir, ec);
  }
  if (st.kind != platform::FileKind::folder) return false;
  return !folder_entries(files, dir).empty();
}

std::shared_ptr<LayerReservation> reserve_new_layer(core::App& app, const std::string& doc_id,
                                                    const fs::path& design_folder, const std::string& layer_id) {
  auto table = app.service<LayerReservations>();
  auto guard = lock_design(app, doc_id);
  // LayerStaging::commit() takes the same lock, so no staged layer can appear between this look at
  // the disk and the claim below.
  if (layer_has_tiles(app.files(), design_folder, layer_id)) return nullptr;
  if (!table->reserve(doc_id, layer_id)) return nullptr;
  return std::make_shared<LayerReservation>(table, doc_id, layer_id);
}

}  // namespace tollmark::designer
