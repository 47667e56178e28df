#pragma once
// The artwork of a queue item: GET /api/queue/<id>/art serves one version, POST
// /api/queue/<id>/upload-version takes a new PDF version into the art folder, and GET /job/<id> is
// the page of one item. Handlers run on request threads; a version list changes in one write
// transaction, so uploads at the same moment are all kept.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

void register_queue_art_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::jobs
