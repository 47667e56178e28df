#pragma once
// Sending a re-rip (or duplicate) from the Unassigned card back into its own job: the file takes
// the place of the page's earlier copy in the part's printer folder, the page's records point at
// it, and the earlier rip in the output folder goes when nothing owns it any more. Request threads.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

// `row` is the waiting unassigned item, `src` its file, `job` the job row, `folder` the part's
// printer folder. Returns the per-item record ({ok, code, name, ...}); a failed placing leaves the
// row waiting and every record unchanged. Database errors pass on.
Json send_rerip(core::App& app, const Json& row, const std::string& src, const Json& job, const std::string& folder,
                const std::string& part);

}  // namespace tollmark::rip
