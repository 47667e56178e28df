#pragma once
// GET /api/data-notices and POST /api/data-notices/dismiss.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {
void register_data_notice_routes(core::App& app, core::HandlerMap& handlers);
// The notices left after dismissing `id` (an empty id removes every notice; entries that are not
// objects always go).
Json notices_after_dismiss(const Json& notices, const Json& id);
}  // namespace tollmark::web
