#pragma once
// GET /api/translations, GET /api/languages and PUT /api/language.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {
void register_translation_routes(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::web
