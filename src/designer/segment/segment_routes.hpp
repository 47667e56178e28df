#pragma once
// The segmentation routes: the model's facts, the model file for a browser that runs the model
// itself, and the cut-out of a raster layer's subject into a new mask layer (a designer job).
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

void add_segment_handlers(core::App& app, core::HandlerMap& handlers);
// POST /api/designer/docs/<doc_id>/segment: checks the request, claims the mask layer and queues
// the segment job (202 with its id).
core::Response segment_layer(core::App& app, core::Request& req);

}  // namespace tollmark::designer
