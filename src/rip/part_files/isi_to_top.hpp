#pragma once
// Moving a job's ripped files to the top of the printer's list: the HMI lists a part folder newest
// first by modification time, so each file gets a time later than every other entry of its folder,
// page 1 newest. Nothing is moved or rewritten. Each new time is registered with the ISI watcher
// before it is set, so the watcher never takes the change for a new rip.
// Used by the route, the publish queue and the seed bump; safe from any thread, no lock of its own.
#include <string>
#include <vector>

#include "util/json.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::rip {

constexpr double BUMP_MARGIN_S = 1.0;      // above the newest entry of a folder
constexpr double BUMP_PAGE_STEP_S = 0.05;  // between consecutive pages of one job

// The later of `now` (the clock when 0) and 1 s after the newest entry of the folder (files and
// sub-folders; the program's own temporary files not counted), looked at through `files`. Never
// throws.
double bump_stamp_for_folder(platform::FileSystem& files, const std::string& folder, double now = 0);

// The paths in page order by the job's "isi" and "hmi_copy" artifacts (lowest page per path; page
// 0 or none counts as 1; unrecorded paths last), ties in the given order. A database error keeps
// the given order.
std::vector<std::string> job_isi_page_order(core::App& app, const std::string& job_id,
                                            const std::vector<std::string>& paths);

// Stamps the job's ripped files in the printer folders to the top; returns the paths stamped, in
// page order (empty when none was found or none could be stamped).
std::vector<std::string> stamp_job_isi_to_top(core::App& app, const Json& job);

void register_isi_to_top_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
