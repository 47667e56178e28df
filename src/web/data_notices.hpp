#pragma once
// Data notices: records in the setting `data_notices` that tell the operator that stored data was
// restored, reset or found unreadable. Kept oldest first until the operator dismisses them.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

// A new notice {id, kind, file, at, ...extra}; a member of `extra` named like a standard field
// replaces it. Stores nothing.
Json data_notice(const std::string& kind, const std::string& file = "", const Json& extra = Json::object());

// Appends a new notice to the settings and saves them. Never throws; a failed save is logged and the
// notice stays in memory. Safe from any thread.
void add_data_notice(core::App& app, const std::string& kind, const std::string& file = "",
                     const Json& extra = Json::object());

// Appends `notice` to the `data_notices` list of `cfg` as a new list (a value that is not a list is
// replaced).
void append_data_notice(Json& cfg, Json notice);

}  // namespace tollmark::web
