#pragma once
// The Prepare routes that place the artwork (configure) and derive its layers (trap). Both read every
// field of their body before they touch a file: a field of the wrong type answers 400, a size that
// cannot be placed or rendered 422. Each run first removes the stage it rebuilds and every later one,
// so that a stage on disk always comes from settings that succeeded: configure removes the placed and
// the layered artboard, trap the layered one. Safe from any thread; the steps of one working set
// take turns.
#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The largest artboard side the configure step places: the PDF page-size limit of 14400 points.
inline constexpr double PREPARE_MAX_ARTBOARD_IN = 200;

core::Response api_prepare_configure(core::App& app, core::Request& req);
core::Response api_prepare_trap(core::App& app, core::Request& req);

}  // namespace tollmark::prep
