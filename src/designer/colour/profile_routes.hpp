#pragma once
// The editor's profile routes: the designer presets' profiles and their pass-through flags.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

void add_profile_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
