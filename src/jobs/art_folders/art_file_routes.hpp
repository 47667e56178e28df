#pragma once
// GET /api/art-files (the pinned folders from the scanner's snapshot), POST /api/art-files/rescan
// (one folder now) and GET /api/art-preview (an art file's bytes).
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

void register_art_file_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
