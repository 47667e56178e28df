#pragma once
// The media seed routes: which seed files a part's height calls for and whether each is in the
// part's printer folder, seeding the folder, showing the folder or the part file in Explorer, and
// putting one seed file at the top of the printer's list. Also the seeding of printer folders that
// a settings change newly assigns. Handlers run on request threads and take no lock.
#include "util/json.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// For each part whose (trimmed) folder in `new_folders` is set and differs from its folder in
// `prev_folders`: {category, seeded: false, reason: "no_part_file"} when the part's height cannot
// be read, else {category, seeded: true, height_in, result} after seeding without force.
Json auto_seed_newly_assigned_media_folders(core::App& app, const Json& prev_folders, const Json& new_folders);

void register_seed_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
