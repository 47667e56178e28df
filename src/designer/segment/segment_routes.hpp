#pragma once
// The segmentation routes: the model's facts, the model file for a browser that runs the model
// itself, and the cut-out of a raster layer's subject into a new mask layer (a designer job).
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

void add_segment_handlers(core::App& app, web::HandlerMap& handlers);

}  // namespace tollmark::designer
