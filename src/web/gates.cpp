/*
 * Wires the request pipeline onto the App's router: the error renderers, the gates that run before
 * a route, and the steps that finish its response. A gate that returns a response answers the
 * request in the route's place, while std::nullopt passes it on, so registration order decides
 * what a later gate can rely on. The hooks hold the App by reference, so it must outlive their
 * use.
 */
#include "web/gates.hpp"

#include "core/app.hpp"
#include "core/page_load_hook.hpp"
#include "util/log.hpp"
#include "web/access_gate.hpp"
#include "web/caller_gate.hpp"
#include "web/csrf.hpp"
#include "web/dev_gate.hpp"
#include "web/error_pages.hpp"
#include "web/host_gate.hpp"
#include "web/lan_callers.hpp"
#include "web/security_headers.hpp"
#include "web/session.hpp"

namespace tollmark::web {

void register_hooks(core::App& app) {
  auto& r = app.router;
  install_error_renderers(app);
  r.add_before("_host_gate", [&app](core::Request& req) { return web::host_gate(app, req); }, /*at_front=*/true);
  // Loads the session before the gates registered below and never answers the request itself.
  r.add_before("_open_session", [&app](core::Request& req) -> std::optional<core::Response> {
    load_session(app, req);
    return std::nullopt;
  });
  r.add_before("_auth_gate", [&app](core::Request& req) { return auth_gate(app, req); });
  r.add_before("_caller_gate", [&app](core::Request& req) { return caller_gate(app, req); });
  r.add_before("_dev_gate", [&app](core::Request& req) { return dev_gate(app, req); });
  r.add_before("_csrf_check", [&app](core::Request& req) { return csrf_check(app, req); });
  r.add_before("_lan_reach_hook", [&app](core::Request& req) -> std::optional<core::Response> {
    if (req.path == "/") {
      const std::string token = req.query_arg("reach");
      if (!token.empty()) web::lan_reach_note(app, token, req.remote_addr, req.header("User-Agent"));
    }
    return std::nullopt;
  });
  // After-hooks run last-registered first.
  r.add_after("_save_session", [&app](core::Request& req, core::Response& res) { save_session(app, req, res); });
  r.add_after("_security_headers", [](core::Request& req, core::Response& res) { security_headers(req, res); });
  // Looked up once at registration; the hook's own copy of the pointer keeps the service reachable
  // on later requests.
  auto page_loads = app.service<core::PageLoadHook>();
  r.add_after("_note_app_page_load", [page_loads](core::Request& req, core::Response&) { (*page_loads)(req); });
}

}  // namespace tollmark::web
