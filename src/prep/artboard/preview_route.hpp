#pragma once
// The spot-layer preview of an artboard: the element masks at screen resolution as tinted overlays
// with their coverage. One preview is built at a time in the whole process; another request
// meanwhile answers 202 {"busy": true} at once.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

core::Response artboard_preview(core::App& app, core::Request& req);

}  // namespace tollmark::prep
