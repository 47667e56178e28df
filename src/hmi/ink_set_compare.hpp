#pragma once
// The detected ink set set against the confirmed one: per head (or, for an older confirmed set, per
// ink) and for the primer, what the printer's files say and what the operator confirmed. Built
// afresh on every call; safe from any thread.
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// The differences, in order: heads by ascending number (or inks in palette order), then at most
// one primer difference. Empty when either side is missing or the detected set is unavailable.
// A confirmed head that is not a record, or lacks `head`, `channels` or `on`, is skipped.
Json ink_set_differences(const Json& detected, const Json& saved);

// A copy of the detected set with `saved`, `differs` and `differences` added.
Json ink_set_payload(const Json& detected, const Json& saved);
Json ink_set_payload(core::App& app);

}  // namespace tollmark::hmi
