#pragma once
// The first-run wizard's routes: the page (with the earlier installs it may import), the guesses
// that pre-fill its fields, saving the chosen folders and finishing onboarding; and the agreement
// and notices routes.
#include <functional>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

// A POST body read leniently: missing, unparsable, or a JSON value that is null, false, zero or
// empty, or that is no object, gives an empty object.
Json lenient_body(const web::Request& req);

// The guesses of the detect route for a printer model name (empty: the setting `machine`).
Json detect_wizard_paths(core::App& app, const std::string& machine_name);

// What the import needs from the layer above: the migration that every loaded settings document
// goes through (merged document, the earlier file as stored).
struct ImportHooks {
  std::function<void(core::App&, Json&, const Json&)> migrate;
};

void register_wizard_routes(core::App& app, web::HandlerMap& handlers, ImportHooks hooks = {});
void register_import_routes(core::App& app, web::HandlerMap& handlers, ImportHooks hooks);
void register_legal_routes(core::App& app, web::HandlerMap& handlers);
void register_rip_folder_routes(core::App& app, web::HandlerMap& handlers);
void register_profile_library_routes(core::App& app, web::HandlerMap& handlers);

// The seed preset file beside the program (the bundle folder of a packaged build first); empty
// text when there is none.
std::string resolve_oqs_path(const core::App& app);

}  // namespace tollmark::setup
