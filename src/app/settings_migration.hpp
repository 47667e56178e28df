#pragma once
// Brings a freshly loaded settings document up to the current layout: sanitising, the legacy
// folder map, legacy keys, art folders that may not be pinned, preset records, the one-off
// virtual preset repair, a re-scan of the RIP's preset folders and the first list of profiles in
// use. Each step after the sanitising is guarded: a step that fails is logged and skipped, so a
// damaged document never stops the start.
//
// Runs on the loading thread over a document no other thread sees yet.
#include <functional>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::app {

constexpr double PRESET_RESCAN_LIMIT_S = 10.0;  // a RIP folder that answers slower is skipped at start

struct MigrationOptions {
  double rescan_limit_s = PRESET_RESCAN_LIMIT_S;
  // The RIP folder scan; empty: the preset subsystem's. Tests put a slow or failing one here.
  std::function<Json(core::App&, const Json&)> rescan;
};

// Migrates `cfg` in place; `saved` is the document as stored (empty when nothing could be read).
// Returns true when the result must be written back (art folders that may not be pinned were
// dropped, the version-2 preset migration ran to its end or the profiles in use were derived).
bool migrate_loaded_config(core::App& app, Json& cfg, const Json& saved, const MigrationOptions& options = {});

}  // namespace tollmark::app
