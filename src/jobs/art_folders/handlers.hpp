#pragma once
// The routes of art folders, per-file settings and notes, sending a file from a folder, the part
// library and the general settings.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {
void register_art_folder_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::jobs
