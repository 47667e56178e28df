#pragma once
// New raster layers of a design, claimed before a job writes them. A route that queues a job
// writing a new layer reserves the layer id under the design's lock; the id counts as taken (409
// "layer_exists") while the reservation lives, even before the job has written a tile, and is free
// again once the job ends, whatever its outcome.
//
// Thread-safe (an App service).
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/file_system.hpp"
#include "util/mutex.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

class LayerReservations {
 public:
  explicit LayerReservations(core::App&) {}
  // False (and nothing changed) when the layer of that design is reserved already.
  bool reserve(const std::string& doc_id, const std::string& layer_id);
  void release(const std::string& doc_id, const std::string& layer_id);
  bool reserved(const std::string& doc_id, const std::string& layer_id) const;

 private:
  mutable util::Mutex mu_;
  std::set<std::pair<std::string, std::string>> held_ TM_GUARDED_BY(mu_);
};

// One reserved layer id; released when the last copy of its pointer goes (keep it captured in the
// job function, so that it lives until the job has ended).
class LayerReservation {
 public:
  LayerReservation(std::shared_ptr<LayerReservations> table, std::string doc_id, std::string layer_id);
  ~LayerReservation();
  LayerReservation(const LayerReservation&) = delete;
  LayerReservation& operator=(const LayerReservation&) = delete;
  const std::string& doc_id() const { return doc_id_; }
  const std::string& layer_id() const { return layer_id_; }

 private:
  std::shared_ptr<LayerReservations> table_;
  std::string doc_id_, layer_id_;
};

// True when the design's tile folder of the layer holds at least one entry (an empty folder does
// not count). Throws fs::filesystem_error when the folder cannot be looked at or listed.
bool layer_has_tiles(platform::FileSystem& files, const std::filesystem::path& design_folder, const std::string& layer_id);

// Under the design's lock: when the layer has no tiles and is not reserved, reserves it and returns
// the reservation; nullptr when the layer exists or is reserved.
std::shared_ptr<LayerReservation> reserve_new_layer(core::App& app, const std::string& doc_id,
                                                    const std::filesystem::path& design_folder,
                                                    const std::string& layer_id);

}  // namespace tollmark::designer
