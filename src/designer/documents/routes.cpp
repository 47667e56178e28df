/*
 * Gathers the handlers of each route group into one map and sets body caps on the upload routes.
 * The caps find their routes by the same names the groups use as map keys, so renaming one means
 * changing both.
 */
#include "designer/documents/routes.hpp"

#include "core/app.hpp"
#include "designer/front_end.hpp"
#include "designer/names.hpp"
#include "designer/shell.hpp"
#include "designer/documents/tiles.hpp"
#include "designer/documents/validation.hpp"

namespace tollmark::designer {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  add_front_end_handlers(app, handlers);
  add_document_handlers(app, handlers);
  add_tile_handlers(app, handlers);
  add_version_handlers(app, handlers);
  add_edit_lock_handlers(app, handlers);
}

void register_body_limits(core::App& app) {
  auto doc_too_large = designer_route(app, [&app](core::Request& req) {
    return designer_error(app, req, 413, "err_invalid_field", "doc", Json{{"code", "too_large"}});
  });
  app.router.set_body_limit("api_designer_docs_create", DESIGNER_DOC_MAX_BYTES, doc_too_large);
  app.router.set_body_limit("api_designer_doc_put", DESIGNER_DOC_MAX_BYTES, doc_too_large);
  app.router.set_body_limit("api_designer_tile_put", DESIGNER_TILE_MAX_BYTES, designer_route(app, [&app](core::Request& req) {
    // A malformed layer or tile name gets its 404 before the size is mentioned, the same order in
    // which the tile upload handler checks them.
    if (!tile_rel(req.param("layer"), req.param("tile"))) not_found("tile");
    return designer_error(app, req, 413, "err_invalid_field", "tile", Json{{"code", "too_large"}});
  }));
}

}  // namespace tollmark::designer
