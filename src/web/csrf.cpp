#include "web/csrf.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"
#include "web/request_text.hpp"

namespace tollmark::web {

std::string url_host(const std::string& url) {
  std::string s = util::trim(url);
  auto scheme = s.find("://");
  if (scheme == std::string::npos) {
    // Scheme-relative "//host/..." still names a host; anything else ("null", a path) names none.
    if (s.rfind("//", 0) != 0) return {};
    s = s.substr(2);
  } else {
    s = s.substr(scheme + 3);
  }
  s = s.substr(0, s.find_first_of("/?#"));
  if (auto at = s.rfind('@'); at != std::string::npos) s = s.substr(at + 1);
  return net::host_of_header(s);
}

bool same_origin(const std::string& origin, const std::string& host_header) {
  if (origin.empty()) return true;
  const std::string from = url_host(origin);
  const std::string to = net::host_of_header(host_header);
  if (from.empty()) return false;
  if (from == to) return true;
  auto loopback_name = [](const std::string& h) { return h == "localhost" || h == "127.0.0.1"; };
  return loopback_name(from) && loopback_name(to);
}

std::optional<Response> csrf_check(core::App& app, Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "DELETE") return std::nullopt;
  std::string origin = req.header("Origin");
  if (origin.empty()) origin = req.header("Referer");
  if (same_origin(origin, req.header("Host"))) return std::nullopt;
  return Response::json(Json{{"error", tr(app, &req, "err_cross_origin_blocked")}}, 403);
}

}  // namespace tollmark::web
