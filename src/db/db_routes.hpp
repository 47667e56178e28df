#pragma once
// GET /api/barcode/<scan_code> (get_barcode) and GET /api/jobs/stats (get_job_stats).
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {
void register_db_routes(core::App& app, core::HandlerMap& handlers);
}
