#pragma once
// The same-origin check of state-changing requests (POST, PUT, DELETE): a request that names an
// origin (Origin, else Referer) must name the host it was sent to.
#include <optional>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::web {

struct Request;
struct Response;

// The host of a URL text: lower case, without scheme, user information, port or brackets; "" when
// it has none (for example "null").
std::string url_host(const std::string& url);

// True when a request to `host_header` may come from `origin` (an empty origin always may).
bool same_origin(const std::string& origin, const std::string& host_header);

// Nothing to let the request go on, or the 403 answer.
std::optional<Response> csrf_check(core::App& app, Request& req);

}  // namespace tollmark::web
