#include "designer/place/place_routes.hpp"

#include "core/app.hpp"

namespace tollmark::designer {

web::Handler job_route(core::App& app);

void add_place_handlers(core::App& app, web::HandlerMap& handlers) {
  handlers["api_designer_job"] = job_route(app);
}

}  // namespace tollmark::designer
