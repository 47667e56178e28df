#pragma once
// GET /api/print-log: the stored prints of a time range, newest first, with totals by end state,
// part and file, and the state of the import (which it wakes, without waiting for it, when the
// last run is older than PRINT_LOG_FRESH_S).
#include <optional>
#include <string>

#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// A request wakes the import when its last run is older than this.
inline constexpr double PRINT_LOG_FRESH_S = 5.0;

// A date ("%Y-%m-%d", local midnight; the next one when `end`) or an ISO date and time (with an
// offset or Z, else local time) as a UTC bound "%Y-%m-%dT%H:%M:%S.%fZ"; nullopt for bad text.
std::optional<std::string> utc_bound(const std::string& value, bool end = false);

void register_print_log_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::hmi
