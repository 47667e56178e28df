#pragma once
// Earlier installs of the program on this PC that the wizard offers to import.
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

// The candidate records of earlier installs, in search order. The search is not built yet: the list
// is empty, so the wizard offers no import.
Json find_previous_installs(core::App& app);

}  // namespace tollmark::setup
