#pragma once
// The AutoPrep routes of the part library and the single-file road.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {
void register_autoprep_handlers(core::App& app, core::HandlerMap& handlers);
}  // namespace tollmark::prep
