// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "jobs/history/job_csv_export.hpp"
#include "jobs/history/job_delete_routes.hpp"
#include "jobs/history/job_edit_routes.hpp"
#include "jobs/history/job_file_routes.hpp"
#include "jobs/history/job_list_routes.hpp"
#include "jobs/history/job_removal_routes.hpp"
#include "jobs/history/job_thumbnail_route.hpp"
#include "jobs/history/ripped_view_routes.hpp"
#include "jobs/history/report_export.hpp"

namespace tollmark::jobs {

// Passes the caller's map through one registration function after another, so a new group of
// routes here needs its own call in this list.
void register_handlers(core::App& app, core::HandlerMap& handlers) {
  register_job_list_routes(app, handlers);
  // Assigns to the export_jobs_csv entry, replacing any handler already under that name. The
  // stored handler holds app by reference, so app must outlive the map.
  register_csv_export_route(app, handlers);
  register_job_edit_routes(app, handlers);
  register_job_delete_routes(app, handlers);
  register_job_removal_routes(app, handlers);
  register_job_file_routes(app, handlers);
  register_ripped_view_routes(app, handlers);
  register_job_thumbnail_route(app, handlers);
  jobs::register_report_routes(app, handlers);
}

}  // namespace tollmark::jobs
