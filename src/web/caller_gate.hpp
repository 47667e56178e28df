#pragma once
// The caller gate: a route answers only the callers its row of the route table names; a route of
// this PC alone answers any other caller 403 before the body is read and before the handler looks
// at anything the request names.
#include <optional>

namespace tollmark::core {
class App;
struct Request;
struct Response;
}  // namespace tollmark::core

namespace tollmark::web {

// Nothing to let the request go on; throws HttpError 403 (err_this_pc_only, code this_pc_only)
// for a caller the route does not admit.
std::optional<core::Response> caller_gate(core::App& app, const core::Request& req);

}  // namespace tollmark::web
