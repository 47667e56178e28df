/*
 * Passes one App and one handler map through the register function of each route group in turn. No
 * request is answered here; handlers such as those of register_parts_routes keep a reference to
 * the App, so it must outlive the map.
 */
#include "jobs/art_folders/handlers.hpp"

#include "core/app.hpp"
#include "jobs/art_folders/art_file_routes.hpp"
#include "jobs/art_folders/art_folder_pins.hpp"
#include "jobs/art_folders/file_settings.hpp"
#include "jobs/art_folders/parts_routes.hpp"
#include "jobs/art_folders/process_file_route.hpp"
#include "jobs/art_folders/settings_routes.hpp"

namespace tollmark::jobs {

void register_art_folder_handlers(core::App& app, core::HandlerMap& handlers) {
  register_settings_routes(app, handlers);
  register_file_settings_routes(app, handlers);
  register_art_folder_pin_routes(app, handlers);
  register_art_file_routes(app, handlers);
  register_process_file_route(app, handlers);
  register_parts_routes(app, handlers);
}

}  // namespace tollmark::jobs
