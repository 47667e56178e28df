/*
 * Checks usage events sent by a client and forwards the queued ones to the server in batches.
 * Parsing accepts or refuses a request as a whole; forwarding works through UsageOutbox, whose
 * lock and back-off are shared by its callers, and takes events out once the server has accepted
 * or finally refused them.
 */
#include "setup/telemetry/usage_events.hpp"

#include "core/app.hpp"
#include "core/services.hpp"
#include "setup/telemetry/maker_post.hpp"
#include "setup/maker_server.hpp"
#include "setup/usage_outbox.hpp"
#include "util/log.hpp"
#include "web/modes.hpp"

namespace tollmark::setup {
namespace {

// One to 64 characters; by size() that is bytes.
bool event_name_ok(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != ':') return false;
  return true;
}

}  // namespace

std::optional<std::vector<Json>> parse_usage_events(const Json& body, std::string& error) {
  Json list;
  // "events" wins when both keys are there. A single event is the body itself, wrapped in a list;
  // with neither key the list stays null and is refused below.
  if (body.is_object() && body.contains("events"))
    list = body["events"];
  else if (body.is_object() && body.contains("event"))
    list = Json::array({body});
  if (!list.is_array() || list.empty()) {
    error = "expected {\"events\": [...]} or one event";
    return std::nullopt;
  }
  if (list.size() > USAGE_EVENTS_PER_REQUEST) {
    error = "too many events in one request";
    return std::nullopt;
  }
  std::vector<Json> out;
  for (const auto& e : list) {
    if (!e.is_object() || !e.contains("event") || !e["event"].is_string() || !event_name_ok(e["event"].get<std::string>())) {
      error = "each event needs a short name";
      return std::nullopt;
    }
    Json props = util::get_or(e, "props", Json::object());
    if (!props.is_object()) {
      error = "event props must be an object";
      return std::nullopt;
    }
    // Built anew from the two known keys, so other keys of the client's event are dropped. The
    // size limit is measured on this form, name and punctuation included.
    Json ev{{"event", e["event"]}, {"props", props}};
    if (ev.dump().size() > USAGE_EVENT_MAX_BYTES) {
      error = "event too large";
      return std::nullopt;
    }
    out.push_back(std::move(ev));
  }
  return out;
}

int forward_usage_outbox(core::App& app, bool force) {
  auto outbox = app.service<UsageOutbox>();
  // Consent, the install id and the check of usage_allowed come from this one snapshot, so they
  // agree with each other throughout the pass.
  Json cfg = app.settings.snapshot();
  if (!util::truthy(util::get_or(cfg, "usage_analytics", true))) {
    outbox->clear();  // a failure is logged there, and the next pass tries again
    return 0;
  }
  if (!web::usage_allowed(cfg)) return 0;
  std::string base = server_base(app);
  if (base.empty()) return 0;
  std::unique_lock lk(outbox->forward_lock(), std::try_to_lock);
  if (!lk.owns_lock()) return 0;
  if (!force && outbox->backoff.holding()) return 0;
  int sent = 0;
  std::string failure;
  try {
    auto events = outbox->load();
    // Stops at the first batch that fails; batches before it are already removed, so the next pass
    // starts with the failed one.
    for (size_t at = 0; at < events.size() && failure.empty(); at += USAGE_BATCH) {
      Json batch = Json::array();
      std::vector<std::string> ids;
      for (size_t i = at; i < events.size() && i < at + USAGE_BATCH; ++i) {
        batch.push_back(events[i]);
        ids.push_back(util::get_text(events[i], "id"));
      }
      std::string body =
          util::py_dumps(Json{{"install_id", util::get_text(cfg, "install_id")}, {"version", core::VERSION}, {"events", batch}});
      auto reply = post_to_maker(app, base, "/usage", std::move(body), "application/json", USAGE_UPLOAD_TIMEOUT_S);
      bool refused = reply.connected && refused_for_good(reply.status);
      if (reply.success() || refused) {
        // Removed right after the reply, so that an error in a later batch does not cause this one
        // to be sent again. A refused batch is dropped whole and not counted in `sent`.
        outbox->remove_ids(ids);
        if (reply.success())
          sent += static_cast<int>(ids.size());
        else
          log::warning("Usage events refused by the server (HTTP " + std::to_string(reply.status) + "); dropped");
        continue;
      }
      failure = upload_failure(reply);
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  outbox->backoff.settle(failure, "Usage events");
  return sent;
}

}  // namespace tollmark::setup
