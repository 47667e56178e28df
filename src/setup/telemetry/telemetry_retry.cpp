/*
 * Runs the telemetry retries on one worker thread. telemetry_pass takes its three steps in turn,
 * each with its own catch, so a failing step does not keep the later ones from running.
 */
#include "setup/telemetry/telemetry_retry.hpp"

#include "core/app.hpp"
#include "core/services.hpp"
#include "setup/maker_server.hpp"
#include "setup/telemetry/problem_report.hpp"
#include "setup/telemetry/pulse_forward.hpp"
#include "setup/telemetry/usage_events.hpp"
#include "util/log.hpp"

namespace tollmark::setup {

void telemetry_pass(core::App& app) {
  if (!is_dev_build(app)) {
    try {
      retry_saved_reports(app);
    } catch (const std::exception& e) {
      log::warning(std::string("Saved-report retry failed: ") + e.what());
    }
  }
  try {
    forward_usage_outbox(app, true);
  } catch (const std::exception& e) {
    log::debug(std::string("Usage outbox retry failed: ") + e.what());
  }
  try {
    pulse_tick(app);
  } catch (const std::exception& e) {
    log::debug(std::string("Site pulse pass failed: ") + e.what());
  }
}

void start_telemetry_retry(core::App& app) {
  // A running worker makes a second call do nothing; one already asked to stop does not count, so
  // a new one can take its place.
  for (const auto& w : app.workers.snapshot())
    if (w->name() == "TelemetryRetry" && w->started() && !w->stop_requested()) return;
  auto timings = app.service<TelemetryTimings>();
  // Copied before the spawn: later changes to the timings do not reach a running thread.
  double first = timings->first_s, every = timings->every_s;
  app.workers.spawn("TelemetryRetry", [&app, first, every](core::Worker& w) {
    if (!w.wait_for(first)) return;
    while (true) {
      telemetry_pass(app);
      if (!w.wait_for(every)) return;
    }
  });
}

}  // namespace tollmark::setup
