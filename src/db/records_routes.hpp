#pragma once
// Registers the job-record routes (GET /api/storage/summary) in the handler map.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::db {
void register_records_routes(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::db
