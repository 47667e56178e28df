#pragma once
// The designer's shell: the feature gate every designer route passes first, the designer's own
// JSON replies (members sorted, compact, one line break at the end) and its error answers, and the
// wrapper that turns the designer's early endings (plain 404, a ready reply) into answers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/router.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr const char* DESIGNER_FEATURE = "designer";

// True for paths that belong to the designer (its pages under /designer, its API under /api/designer).
bool is_designer_path(std::string_view path);

// The web server's plain not-found reply (its own short page, never a JSON object), on every path.
core::Response plain_not_found();

// Nothing while the designer is open; the plain 404 in a shipped build or while the development
// feature is off. Both facts are read at every call.
std::optional<core::Response> designer_gate(core::App& app);

// The request's declared body length (0 when none is declared or it is not a plain number).
uint64_t declared_length(const core::Request& req);

// The body of a request sent as JSON (application/json or application/...+json), parsed; nullopt
// when it is not declared as JSON or does not parse.
std::optional<Json> json_request_body(const core::Request& req);

// A JSON reply of the designer.
core::Response designer_json(const Json& value, int status = 200);

// The designer error answer: `error` is the translated text of `key` with every "{field}" replaced
// by `field` when one is given, `field` itself when given, then the members of `extra` (which win);
// without a `code` in `extra`, the one its key gives (core::error_code_for).
core::Response designer_error(core::App& app, const core::Request& req, int status, const std::string& key,
                             const std::optional<std::string>& field = std::nullopt, const Json& extra = Json::object());

// Thrown by designer code to end the request with a ready answer (the wrapper below answers it).
struct DesignerReply {
  core::Response response;
};
// Ends the request with the designer's 404: on the API a JSON answer whose code names what was not
// found (`what` "design" gives "design_not_found"; none gives "not_found"), elsewhere the plain page.
[[noreturn]] void not_found(const char* what = nullptr);
struct DesignerNotFound {
  const char* what;  // a name of the kinds below, or null
};

// A designer handler: the gate first, then `body`; a DesignerReply thrown on the way is answered.
core::Handler designer_route(core::App& app, std::function<core::Response(core::Request&)> body);

}  // namespace tollmark::designer
