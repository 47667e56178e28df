#pragma once
// The AutoPrep artboard editor's routes.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {
void register_artboard_handlers(core::App& app, web::HandlerMap& handlers);
}  // namespace tollmark::prep
