#pragma once
// Removing a job while its row stays as history: GET /api/jobs/<job_id>/remove-preview, POST
// /api/jobs/<job_id>/remove, and the clean-up of several jobs' files, POST /api/jobs/files-delete
// (with a dry run that only measures). Ripped files and PDFs outside the library go to the recycle
// bin, legacy copies are deleted, the row is stamped and loses its file paths, and library objects
// that nothing references any more are collected. Request threads only.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

void register_job_removal_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
