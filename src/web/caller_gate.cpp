/*
 * Lets a request pass when it has no route name, its route admits the LAN or it comes from this
 * PC, and otherwise logs and throws.
 */
#include "web/caller_gate.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/route_table.hpp"
#include "util/log.hpp"
#include "web/request_origin.hpp"

namespace tollmark::web {

std::optional<core::Response> caller_gate(core::App& app, const core::Request& req) {
  if (req.route_name.empty() || core::route_callers(req.route_name) == core::Callers::lan) return std::nullopt;
  if (request_from_this_pc(app, req)) return std::nullopt;
  // Escaped, so a line break in the path cannot split the log entry.
  log::warning(req.method + " " + log::escape_controls(req.path) + " from " + req.remote_addr +
               " refused: only this PC may call it");
  throw core::HttpError(403, "err_this_pc_only", "this_pc_only", Json{{"ok", false}});
}

}  // namespace tollmark::web
