// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "jobs/history/job_list_routes.hpp"
#include "jobs/history/report_export.hpp"

namespace tollmark::jobs {

void register_handlers(core::App& app, web::HandlerMap& handlers) {
  register_job_list_routes(app, handlers);
  web::register_report_routes(app, handlers);
}

}  // namespace tollmark::jobs
