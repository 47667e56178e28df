// GET /api/designer/jobs/<job_id>: a copy of the job's record.
#include "core/app.hpp"
#include "designer/place/job_runner.hpp"
#include "designer/place/place_routes.hpp"
#include "designer/shell.hpp"

namespace tollmark::designer {

// Answers a poll for one job. An id of the wrong form is refused before the table is asked, and a
// pruned or unknown one gets the same answer.
core::Handler job_route(core::App& app) {
  return designer_route(app, [&app](core::Request& req) {
    const std::string id = req.param("job_id");
    if (!place_hex_id(id)) not_found("job");
    auto record = place_job_view(app, id);
    if (!record) not_found("job");
    return designer_json(*record);
  });
}

}  // namespace tollmark::designer
