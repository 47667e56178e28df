#pragma once
// POST /api/queue (an item from a RIP job or from an art file), PUT /api/queue/<id> (fields of one
// item, all checked before any is written) and POST /api/queue/reorder (a day's new order).
// Handlers run on request threads; each write is one transaction.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {
void register_queue_edit_routes(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::jobs
