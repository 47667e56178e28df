#pragma once
// GET /api/history: the newest submissions of this process (handler get_history).
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::rip {

void register_history_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::rip
