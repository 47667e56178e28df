#pragma once
// The ripped views of a job: which ink planes the job's ripped file has for a page, and each plane
// or the simulated print on a substrate as a JPEG. Also the helpers other ripped views share.
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// The ripped file of page `page_num` of a job row: the page's split path when there is one, else
// the row's isi_path; empty when none. Not tested for existence.
std::string job_isi_for_page(const Json& row, int64_t page_num);

void register_ripped_view_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
