#pragma once
// The routes of printer part folders: part groups, artwork versions, moving ripped files to the top
// and the media folders' seed files.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {
void register_part_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::jobs
