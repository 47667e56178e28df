#pragma once
// GET /api/naming/preview (a ripped file's name under a template being tried), GET
// /api/parts-folders (the part folders of the printer's part library) and GET /api/discover-parts
// (part names and the HMI's artwork source folder). Read only.
#include <string>
#include <vector>

#include "util/json.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// The sample a naming preview renders: newest live, submitted job with a file name, resolution and
// category, else a fixed sample. {source, resolution, category, preset_name}.
Json naming_preview_sample(core::App& app);

// The HMI's app.config files tried for the artwork source path, in order (Windows texts, "C:/...").
std::vector<std::string> hmi_app_config_candidates(core::App& app);

// The first non-empty "ArtworkSourcePath" value of the candidates (trimmed); "" when none gives one.
std::string hmi_artwork_source_path(core::App& app);

void register_parts_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
