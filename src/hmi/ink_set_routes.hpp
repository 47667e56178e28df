#pragma once
// GET /api/printer/ink-set (the detected ink set, the confirmed one and their differences) and
// POST /api/printer/ink-set (confirm an ink set: validated field by field, an older per-ink body
// turned into heads, stored whole under the setting `ink_set`).
#include <optional>
#include <string>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

// The confirmed ink set of a valid body (its `confirmed_at` is `now_utc`), or the path of the
// first field that failed, such as "heads[3].channels[1]".
struct ParsedInkSet {
  std::optional<Json> set;
  std::string field;
};
ParsedInkSet parse_ink_set(const std::optional<Json>& body, const std::string& now_utc);

// Validated per-ink records {name, enabled, channels} as heads of two channels each, in palette
// order, numbered from 0.
Json legacy_layout(const Json& channels);

void register_ink_set_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::hmi
