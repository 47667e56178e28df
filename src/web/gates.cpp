#include "web/gates.hpp"

#include "core/app.hpp"
#include "web/security_headers.hpp"

namespace tollmark::web {

void register_hooks(core::App& app) {
  auto& r = app.router;
  // Gates that are not built yet pass every request through.
  r.add_before("_auth_gate", [](Request&) -> std::optional<Response> { return std::nullopt; });
  r.add_before("_dev_gate", [](Request&) -> std::optional<Response> { return std::nullopt; });
  r.add_before("_host_gate", [](Request&) -> std::optional<Response> { return std::nullopt; }, /*at_front=*/true);
  r.add_before("_csrf_check", [](Request&) -> std::optional<Response> { return std::nullopt; });
  r.add_after("_security_headers", [](Request& req, Response& res) { security_headers(req, res); });
  r.add_before("_lan_reach_hook", [](Request&) -> std::optional<Response> { return std::nullopt; });
  r.add_after("_note_app_page_load", [](Request&, Response&) {});
}

}  // namespace tollmark::web
