#pragma once
// POST and DELETE /api/art-folders.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

void register_art_folder_pin_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
