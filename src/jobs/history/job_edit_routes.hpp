#pragma once
// Edits of one job: PUT /api/jobs/<job_id>/notes, /settings (the operator's print settings) and
// /rename (the job's file name, with its ripped file and the printer-folder copy renamed too).
// Request threads only; each request uses its own short-lived connections.
#include <cstddef>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// The longest notes a job keeps (their text's bytes).
constexpr size_t JOB_NOTES_MAX_BYTES = 16384;
// A job's new name: what an uploaded file's name may be, so that its ripped file's name (the part's
// prefix and the job's token beside it) stays a name every disk takes.
constexpr size_t JOB_NAME_MAX_BYTES = 200;

void register_job_edit_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
