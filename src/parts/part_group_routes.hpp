#pragma once
// The operator's part groups over HTTP: list a part's groups, create, rename and delete a group,
// put a job into a group or take it out. The name check and the write it guards run in one
// immediate transaction, so two requests can never store one name twice in a part or share a
// display order. Handlers run on request threads; database errors reach the generic 500 reply.
#include <optional>
#include <string>
#include <utility>

#include "util/json.hpp"
#include "core/router.hpp"

namespace tollmark::core {
class App;
}
namespace tollmark::core {
class Connection;
}

namespace tollmark::parts {

constexpr size_t GROUP_NAME_MAX = 40;  // characters (code points)

// Checks a trimmed proposed name for a group of `category` on the caller's connection (inside its
// transaction), with texts in the request's language; `group_id` is the group being renamed ("" for
// a new one). nullopt when the name is acceptable, else ({error, code}, status): 400 name_required,
// 400 name_too_long, 409 name_in_use.
std::optional<std::pair<Json, int>> group_name_error(core::App& app, core::Connection& conn, const std::string& category,
                                                     const std::string& name, const std::string& group_id = "",
                                                     const core::Request* req = nullptr);

void register_part_group_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::parts
