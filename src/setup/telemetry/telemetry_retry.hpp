#pragma once
// The TelemetryRetry thread: 30 s after the start and then an hour after each pass it retries the
// saved problem reports (not in a development build), forwards the usage outbox and runs the
// site-pulse tick. No failure ends the loop.

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double TELEMETRY_RETRY_FIRST_S = 30;
constexpr double TELEMETRY_RETRY_EVERY_S = 3600;

// The waits of the thread (tests shorten them before the start).
struct TelemetryTimings {
  explicit TelemetryTimings(core::App&) {}
  double first_s = TELEMETRY_RETRY_FIRST_S;
  double every_s = TELEMETRY_RETRY_EVERY_S;
};

// One pass, as the thread runs it.
void telemetry_pass(core::App& app);

}  // namespace tollmark::setup
