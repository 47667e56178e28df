#pragma once
// The read side of the job history over HTTP: the paged job list (plain or by artwork), one job
// with its artifacts and pipeline state, and the printers that occur in the history. Every job
// shown carries its print summary under `prints`. Handlers run on request threads and write nothing.
#include "core/connection.hpp"
#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// Sets `prints` on every job record of the array from one print-summary call (null for a job
// without one), and `cost_per_print`, the cost of one print in the chosen currency (null without a
// price in it or without ink figures).
void attach_prints(core::App& app, Json& jobs);
// The same reading the prints on the caller's connection.
void attach_prints(core::App& app, core::Connection& conn, Json& jobs);

void register_job_list_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
