/*
 * Registers the three segmentation handlers by route name, each wrapped by designer_route and
 * holding a reference to the app, which must outlive the handler map.
 */
#include "designer/segment/segment_routes.hpp"

#include "core/app.hpp"
#include "designer/segment/segment_model.hpp"
#include "designer/shell.hpp"
#include "web/conditional_file.hpp"

namespace tollmark::designer {
namespace {

core::Response model_facts(core::App& app) { return designer_json(segment_model_facts(app)); }

// The model file, only under the exact name of the file the search finds now.
core::Response model_file(core::App& app, core::Request& req) {
  auto weights = designer_segment_weights(app);
  // The search runs again for this request, so a name handed out earlier stops matching once a
  // file with another name is preferred.
  if (!weights || req.param("name") != weights->filename().string()) not_found();
  auto reply = web::send_file_conditional(app.files(), req, *weights, "application/octet-stream");
  if (!reply) not_found();
  // The same name can later stand for a different file, so a browser must revalidate its copy
  // before reusing it.
  reply->set_header("Cache-Control", "no-cache");
  return std::move(*reply);
}

}  // namespace

void add_segment_handlers(core::App& app, core::HandlerMap& handlers) {
  handlers["api_designer_segment_model"] = designer_route(app, [&app](core::Request&) { return model_facts(app); });
  handlers["designer_model_file"] = designer_route(app, [&app](core::Request& r) { return model_file(app, r); });
  handlers["api_designer_segment"] = designer_route(app, [&app](core::Request& r) { return segment_layer(app, r); });
}

}  // namespace tollmark::designer
