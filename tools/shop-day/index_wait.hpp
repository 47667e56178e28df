#pragma once
// The wait for the program's folder index to end, through any way of asking its status.
#include <functional>

#include "util/json.hpp"

namespace tollmark::shopday {

// Asks `status` (the answer of GET /api/folders/index/status) every `poll_ms` until no index runs,
// for `seconds` at most: that status, or null when the time ran out or an answer was no object.
Json index_ended(const std::function<Json()>& status, double seconds, int poll_ms = 200);

}  // namespace tollmark::shopday
