/*
 * Reduces both the caller's origin and the Host header to host and port, fills in the scheme's
 * default port, and compares them together with the scheme. csrf_check picks the headers,
 * request_scheme finds the scheme the caller used, and same_origin decides. Text that cannot be
 * read as an origin counts as a mismatch, not as a missing origin.
 */
#include "web/csrf.hpp"

#include "core/app.hpp"
#include "core/http.hpp"
#include "util/text.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"

namespace tollmark::web {
namespace {

std::optional<int> default_port(const std::string& scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Host and port of an authority ("pc:5111", "[::1]:5111", "pc"); the port is `fallback` when
// none is written. nullopt for an empty host or a port that is not 1 to 65535.
std::optional<std::pair<std::string, int>> split_authority(std::string auth, std::optional<int> fallback) {
  auth = util::to_lower(util::trim(auth));
  std::string host, port;
  if (!auth.empty() && auth.front() == '[') {
    auto close = auth.find(']');
    if (close == std::string::npos) return std::nullopt;
    // "[::1]:5111" gives the host ::1 and leaves ":5111"; anything else after the bracket is
    // refused.
    host = auth.substr(1, close - 1);
    std::string rest = auth.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    auto colon = auth.find(':');
    // A second colon means an IPv6 address without brackets, where host and port cannot be told
    // apart.
    if (colon != std::string::npos && auth.find(':', colon + 1) != std::string::npos) return std::nullopt;
    host = auth.substr(0, colon);
    if (colon != std::string::npos) port = auth.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  // "pc" and "pc:" both end up here and take the fallback port.
  if (port.empty()) {
    if (!fallback) return std::nullopt;
    return std::pair{host, *fallback};
  }
  // Five digits at most keep std::stoi from overflowing; the range test then refuses 0 and 65536
  // to 99999.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  const int p = std::stoi(port);
  if (p < 1 || p > 65535) return std::nullopt;
  return std::pair{host, p};
}

bool loopback_name(const std::string& host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

}  // namespace

std::optional<OriginParts> url_origin(const std::string& url) {
  const std::string s = util::trim(url);
  auto sep = s.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  OriginParts o;
  o.scheme = util::to_lower(s.substr(0, sep));
  std::string auth = s.substr(sep + 3);
  // Cutting at the path, query or fragment lets a full Referer URL be read like a bare Origin.
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (auto at = auth.rfind('@'); at != std::string::npos) auth = auth.substr(at + 1);
  auto hp = split_authority(auth, default_port(o.scheme));
  if (!hp) return std::nullopt;
  o.host = hp->first;
  o.port = hp->second;
  return o;
}

bool same_origin(const std::string& origin, const std::string& host_header, const std::string& scheme) {
  if (origin.empty()) return true;
  const auto from = url_origin(origin);
  const auto to = split_authority(host_header, default_port(scheme));
  if (!from || !to) return false;
  if (from->scheme != scheme || from->port != to->second) return false;
  return from->host == to->first || (loopback_name(from->host) && loopback_name(to->first));
}

std::string request_scheme(const core::Request& req) {
  if (!request_forwarded(req)) return "http";
  std::string proto = util::to_lower(util::trim(req.header("X-Forwarded-Proto")));
  // A chain of proxies may list several values; the first counts, so "https, http" gives https.
  proto = util::trim(proto.substr(0, proto.find(',')));
  return proto == "https" ? "https" : "http";
}

std::optional<core::Response> csrf_check(core::App& app, core::Request& req) {
  if (req.method != "POST" && req.method != "PUT" && req.method != "DELETE") return std::nullopt;
  std::string origin = req.header("Origin");
  // Referer is read only when Origin is empty; an Origin of "null" stays and is refused by
  // same_origin.
  if (origin.empty()) origin = req.header("Referer");
  if (same_origin(origin, req.header("Host"), request_scheme(req))) return std::nullopt;
  return core::Response::json(
      Json{{"error", tr(app, &req, "err_cross_origin_blocked")}, {"code", "cross_origin_blocked"}}, 403);
}

}  // namespace tollmark::web
