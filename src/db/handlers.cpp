// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "db/db_routes.hpp"
#include "db/records_routes.hpp"

namespace tollmark::db {

void register_handlers(core::App& app, core::HandlerMap& handlers) {
  register_db_routes(app, handlers);
  register_records_routes(app, handlers);
}

}  // namespace tollmark::db
