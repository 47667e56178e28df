// Routes of the job records: the storage summary.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "db/records_routes.hpp"
#include "db/storage.hpp"

namespace tollmark::db {

void register_records_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["storage_summary"] = [&app](core::Request&) { return core::Response::json(build_storage_summary(app)); };
}

}  // namespace tollmark::db
