/*
 * Connects the HTTP handlers to the telemetry code: usage events are checked, stamped and queued,
 * a problem report is built within the request, and the preview returns a freshly built pulse.
 * Sending usage events is not part of the request; they wait in UsageOutbox.
 */
#include "setup/telemetry/telemetry_routes.hpp"

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "core/http.hpp"
#include "core/request_body.hpp"
#include "setup/telemetry/problem_report.hpp"
#include "setup/telemetry/pulse_content.hpp"
#include "setup/telemetry/pulse_forward.hpp"
#include "setup/telemetry/usage_events.hpp"
#include "setup/usage_outbox.hpp"
#include "util/ids.hpp"
#include "util/time.hpp"
#include "web/modes.hpp"

namespace tollmark::setup {
namespace {

using core::Request;
using core::Response;

Response api_usage(core::App& app, Request& req) {
  // With usage events off the client gets an empty 204 rather than an error, and the body is not
  // parsed.
  if (!web::usage_allowed(app)) return Response::empty(204);
  std::string error;
  auto events = parse_usage_events(req.json_object(), error);
  if (!events) throw core::HttpError(400, error, "usage_invalid");
  // Saved once, when the identity is made.
  if (app.settings.get_text("install_id").empty()) {
    core::change_and_save_settings(app, [&](Json& cfg) {
      // Looked at again inside the change, since another request may have made the id after the
      // check above; an id once given must not be replaced.
      if (util::get_text(cfg, "install_id").empty()) cfg["install_id"] = util::uuid4_text();
    });
  }
  std::string at = util::now_utc_iso();
  for (auto& e : *events) {
    // parse_usage_events leaves just "event" and "props" in an event, so the copy below cannot
    // overwrite the id or the time set here. The id is what forward_usage_outbox later removes the
    // event by.
    Json stored{{"id", util::uuid4_hex()}, {"at", at}};
    for (auto& [k, v] : e.items()) stored[k] = v;
    e = std::move(stored);
  }
  app.service<UsageOutbox>()->add(*events);
  return Response::json({{"ok", true}, {"queued", events->size()}});
}

Response api_report_problem(core::App& app, Request& req) {
  // A body that is there is a JSON object, or nothing is reported (no body is an empty report's).
  const bool sent = req.body.find_first_not_of(" \t\r\n") != std::string::npos;
  auto r = make_problem_report(app, sent ? core::json_body_object(req) : Json::object());
  return Response::json({{"ok", true}, {"report_id", r.report_id}, {"sent", r.sent}, {"saved", r.saved}});
}

}  // namespace

void register_telemetry_handlers(core::App& app, core::HandlerMap& h) {
  // Called for its effect, with the result dropped: it brings in the PulseClock service at
  // registration, so uptime does not start at the first pulse.
  pulse_started(app);
  h["api_usage"] = [&app](Request& r) { return api_usage(app, r); };
  h["api_report_problem"] = [&app](Request& r) { return api_report_problem(app, r); };
  h["api_site_pulse_preview"] = [&app](Request&) { return Response::json(pulse_preview(app)); };
}

}  // namespace tollmark::setup
