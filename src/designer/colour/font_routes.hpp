#pragma once
// The design editor's font routes: the catalogue list, one font file by its id, and font uploads.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

void add_font_handlers(core::App& app, core::HandlerMap& handlers);
// The upload's own body cap; run once the routes are in the router.
void register_font_body_limits(core::App& app);

}  // namespace tollmark::designer
