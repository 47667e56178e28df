#pragma once
// The content of one site pulse: counts of the last 24 hours and of the time since the previous
// pulse (prints, aborts, jobs sent, ripped files matched, logged errors, ink), and the facts of the
// moment. Only numbers leave the PC: no file name, log text or job detail. Safe from any thread.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr int PULSE_SCHEMA = 1;
constexpr size_t PULSE_SUM_CHUNK = 500;

// `now` 0: the current time. May create and save `install_id`. Throws what a step throws.
Json build_pulse(core::App& app, double now = 0);

// This install's id, made and saved when it has none (the start makes it, so a read of a pulse
// writes nothing). Throws platform::WriteFailed when a new id cannot be saved.
std::string ensure_install_id(core::App& app);
Json window_counts(core::App& app, double start, double end);
Json now_facts(core::App& app, double now);
// Log records at ERROR or CRITICAL in [start, end) over the main log and its three rotated copies,
// read line by line (memory does not grow with the files).
int64_t error_lines(const core::App& app, double start, double end);

std::string local_ts(double epoch);  // "%Y-%m-%d %H:%M:%S", local
std::string utc_ts(double epoch);    // "%Y-%m-%dT%H:%M:%S.000000Z"
std::string iso_ts(double epoch);    // "%Y-%m-%dT%H:%M:%SZ"

// The process start the pulse's uptime counts from, in steady seconds (util::steady_seconds): a
// PC clock set back or forward does not move the uptime.
double pulse_started(core::App& app);

}  // namespace tollmark::setup
