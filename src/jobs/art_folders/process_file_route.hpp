#pragma once
// POST /api/process-file: send a file of a pinned art folder, or an earlier job's stored source,
// to a RIP preset.
#include "rip/submit/art_files.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// Per-App options; tests shorten the wait that watches a freshly changed file.
class ProcessFileOptions {
 public:
  explicit ProcessFileOptions(core::App&) {}
  double settle_s = ART_SETTLE_SECONDS;
};

void register_process_file_route(core::App& app, web::HandlerMap& handlers);

}  // namespace tollmark::jobs
