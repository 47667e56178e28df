/*
 * Decides when a site pulse is due, queues it in PulseStore and posts the queue to the server.
 * pulse_tick builds at most one pulse per call and then forwards the outbox whether or not it
 * built one, so earlier pulses get another try. The due time, the back-off and the forward lock
 * live in the shared PulseStore.
 */
#include "setup/telemetry/pulse_forward.hpp"

#include <algorithm>
#include <cmath>

#include "core/app.hpp"
#include "setup/telemetry/maker_post.hpp"
#include "setup/maker_server.hpp"
#include "setup/pulse_store.hpp"
#include "setup/telemetry/pulse_content.hpp"
#include "util/log.hpp"
#include "util/time.hpp"

namespace tollmark::setup {

namespace {

// A tick's steady reading and its wall-clock time are not taken at one instant: a pulse a
// millisecond short of its day counts as due.
constexpr double PULSE_DUE_SLACK_S = 0.001;

bool consent_setting(const core::App& app) {
  bool on = true;
  // A missing key counts as consent; a present one is judged by its truth value.
  app.settings.read([&](const Json& cfg) { on = !cfg.contains("site_pulse") || util::truthy(cfg["site_pulse"]); });
  return on;
}

}  // namespace

int pulse_tick(core::App& app, double now) {
  const double wall = util::now_epoch();
  const double steady = util::steady_seconds() + (now == 0 ? 0.0 : now - wall);
  if (now == 0) now = wall;
  auto store = app.service<PulseStore>();
  if (!consent_setting(app)) {
    // Withdrawn consent empties the queue, while a pulse held back by pulse_allowed below leaves
    // it in place.
    store->clear();  // a failure is logged there, and the next tick tries again
    return 0;
  }
  if (!pulse_allowed(app)) return 0;
  double next = store->next_pulse.load();
  // NaN marks that this process has no due time yet. With a pulse stored 20 hours ago the wait is
  // 4 hours; without one it is 0 and a pulse is built at once.
  if (std::isnan(next)) {
    Json last = util::get_or(store->state(), "last_built_at");
    double wait = 0;
    if (last.is_number() && last.get<double>() != 0)
      wait = std::clamp(last.get<double>() + PULSE_INTERVAL_S - now, 0.0, PULSE_INTERVAL_S);
    next = steady + wait;
    store->next_pulse = next;
  }
  if (steady >= next - PULSE_DUE_SLACK_S) {
    try {
      Json pulse = build_pulse(app, now);
      store->add(pulse);
      double checked = store->last_update_check_at();
      store->set_state(Json{{"last_built_at", now}, {"last_update_check", checked == 0 ? Json(nullptr) : Json(checked)}});
      // Moved on after the pulse is queued and its time stored: if a step before this throws, the
      // due time stays and the next tick tries again.
      store->next_pulse = steady + PULSE_INTERVAL_S;
    } catch (const std::exception& e) {
      log::warning(std::string("Site pulse could not be built: ") + e.what());
    }
  }
  return forward_pulse_outbox(app, true);
}

int forward_pulse_outbox(core::App& app, bool force) {
  if (!pulse_allowed(app)) return 0;
  std::string base = server_base(app);
  if (base.empty()) return 0;
  auto store = app.service<PulseStore>();
  if (!force && store->backoff.holding()) return 0;
  // A pass already running holds this lock; a second one leaves at once, so the two do not post
  // the same pulses.
  std::unique_lock lk(store->forward_lock(), std::try_to_lock);
  if (!lk.owns_lock()) return 0;
  int sent = 0;
  std::string failure;
  try {
    for (const Json& pulse : store->outbox()) {
      auto reply = post_to_maker(app, base, "/pulse", util::py_dumps(pulse), "application/json", PULSE_UPLOAD_TIMEOUT_S);
      std::string id = util::get_text(pulse, "pulse_id");
      if (reply.success()) {
        store->remove(id);
        ++sent;
        continue;
      }
      // A final refusal would be repeated at each try, so the pulse is dropped and the ones behind
      // it get their turn.
      if (reply.connected && refused_for_good(reply.status)) {
        log::warning("Site pulse " + util::get_text(pulse, "day") + " refused by the server (HTTP " +
                     std::to_string(reply.status) + "); dropped");
        store->remove(id);
        continue;
      }
      // Other failures end the pass; this pulse and those after it stay queued.
      failure = upload_failure(reply);
      break;
    }
  } catch (const std::exception& e) {
    failure = e.what();
    // The text tells settle how the pass went, so a failure without a message must not look like
    // success.
    if (failure.empty()) failure = "error";
  }
  store->backoff.settle(failure, "Site pulse");
  return sent;
}

Json pulse_preview(core::App& app) {
  bool enabled = pulse_allowed(app);
  bool consent = consent_setting(app);
  auto queued = app.service<PulseStore>()->outbox().size();
  Json pulse = build_pulse(app);
  return Json{{"enabled", enabled}, {"site_pulse", consent}, {"queued", queued}, {"pulse", pulse}};
}

}  // namespace tollmark::setup
