#pragma once
// The first-run wizard's routes: the page (with the earlier installs it may import), the guesses
// that pre-fill its fields, saving the chosen folders and finishing onboarding; and the agreement
// and notices routes.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

// A POST body read leniently: missing, unparsable, or a JSON value that is null, false, zero or
// empty, or that is no object, gives an empty object.
Json lenient_body(const core::Request& req);

// The wizard's error reply: {"ok": false, "error": text, "code": code} (a code from the status when none is given).
core::Response fail(int status, const std::string& text, const std::string& code = "");

// The guesses of the detect route for a printer model name (empty: the setting `machine`).
Json detect_wizard_paths(core::App& app, const std::string& machine_name);

// What the import needs from the layer above: the migration that every loaded settings document
// goes through (merged document, the earlier file as stored), the checks of the settings route
// (removes the members they refuse from the document and returns their keys),
// and the search for a running instance on the loopback port range (never trying `skip_port`).
struct PeerFound {
  std::optional<int> port;
  std::optional<std::string> version;
  std::optional<int> wedged_port;  // lowest port that accepts but does not answer as an instance
};
struct ImportHooks {
  std::function<void(core::App&, Json&, const Json&)> migrate;
  std::function<std::vector<std::string>(core::App&, Json&)> drop_refused;
  std::function<PeerFound(int base_port, int span, int skip_port)> find_peer;
};

// First port of the range where an older instance may run: QUARVEL_PEER_SCAN_PORT, else 5111.
int peer_scan_base_port();
// The first Windows service that looks related (tollmark, quarvel or nssm in its name), or nullopt.
std::optional<std::string> import_scan_related_service();
void register_peer_routes(core::App& app, core::HandlerMap& handlers, ImportHooks hooks);

void register_wizard_routes(core::App& app, core::HandlerMap& handlers, ImportHooks hooks = {});
void register_import_routes(core::App& app, core::HandlerMap& handlers, ImportHooks hooks);
void register_legal_routes(core::App& app, core::HandlerMap& handlers);
void register_rip_folder_routes(core::App& app, core::HandlerMap& handlers);
void register_profile_library_routes(core::App& app, core::HandlerMap& handlers);

// The seed preset file beside the program (the bundle folder of a packaged build first); empty
// text when there is none.
std::string resolve_oqs_path(const core::App& app);

}  // namespace tollmark::setup
