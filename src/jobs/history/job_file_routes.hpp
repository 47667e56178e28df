#pragma once
// Reaching a job's recorded files: POST /api/jobs/<job_id>/open-source and /open-file show one in
// the file manager of this PC; GET /api/jobs/<job_id>/download-file sends one as an attachment.
// The request only chooses which recorded path is meant, from fixed tables of columns.
// Request threads only; nothing is changed.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

void register_job_file_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
