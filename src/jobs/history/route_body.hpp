#pragma once
// Request bodies and error replies as the job-management routes read and answer them.
// Request threads only.
#include <string>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::jobs {

// A body that may be anything: missing, undeclared, unreadable, false or not an object counts as
// an empty object.
Json lenient_json_object(const core::Request& req);

// {"error": translated key, "code"} with every {name} of `fills` replaced by its text, then the
// members of `extra`; the code is the one the key gives (core::error_code_for) unless `extra` names one.
core::Response error_reply(core::App& app, const core::Request& req, int status, const std::string& key,
                          const std::vector<std::pair<std::string, std::string>>& fills = {},
                          const Json& extra = Json::object());

// A column value as text: null and missing are empty.
std::string column_text(const Json& row, const char* key);

}  // namespace tollmark::jobs
