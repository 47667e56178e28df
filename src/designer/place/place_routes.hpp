#pragma once
// The placement routes: the job route, placing artwork into a design and the placed originals.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

void add_place_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
