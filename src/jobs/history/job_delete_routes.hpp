#pragma once
// Deleting jobs for good: DELETE /api/jobs/<job_id> and POST /api/jobs/bulk-delete. The rows (and
// their artifact rows) are committed as deleted first; only then are the job's PDFs outside the
// library, its legacy copies and its unreferenced library objects deleted, so a failed commit
// deletes no file. Adopted rows are refused. Request threads only.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

void register_job_delete_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
