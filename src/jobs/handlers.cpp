// Route handlers of this folder, added to the handler map by their route-table names.
#include "core/app.hpp"
#include "core/handlers.hpp"
#include "jobs/art_file_routes.hpp"
#include "jobs/art_folder_pins.hpp"
#include "jobs/file_settings.hpp"
#include "jobs/job_list_routes.hpp"
#include "jobs/parts_routes.hpp"
#include "jobs/process_file_route.hpp"
#include "jobs/settings_routes.hpp"

namespace tollmark::jobs {

void register_handlers(core::App& app, web::HandlerMap& handlers) {
  register_job_list_routes(app, handlers);
  register_settings_routes(app, handlers);
  register_file_settings_routes(app, handlers);
  register_art_folder_pin_routes(app, handlers);
  register_art_file_routes(app, handlers);
  register_process_file_route(app, handlers);
  register_parts_routes(app, handlers);
}

}  // namespace tollmark::jobs
