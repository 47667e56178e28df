#pragma once
#include <string>

namespace tollmark::core {
class App;
constexpr double HOST_CLOSE_WAIT_S = 1.5;
// The one exit path (quit route, end-session): runs once, logs `reason`, closes this install's
// native window host, flushes the log and ends the process at once with code 0. A second caller
// returns immediately.
void close_and_exit(App& app, const std::string& reason);
}  // namespace tollmark::core
