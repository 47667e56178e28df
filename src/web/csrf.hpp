#pragma once
// The same-origin check of state-changing requests (POST, PUT, DELETE): a request that names an
// origin (Origin, else Referer) must name the scheme, host and port it was sent to.
#include <optional>
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
struct Response;
}  // namespace tollmark::core

namespace tollmark::web {

// Scheme, host and port: what two origins must share.
struct OriginParts {
  std::string scheme;  // lower case
  std::string host;    // lower case, without brackets
  int port = 0;
};

// The origin of a URL text: "http://PC:5111/x" gives http, pc, 5111, and a URL without a port
// takes its scheme's default (80 for http, 443 for https). nullopt when the text names none: no
// scheme, no host ("null"), a port that is no port, or an unknown scheme without one.
std::optional<OriginParts> url_origin(const std::string& url);

// True when a request sent over `scheme` with the Host header `host_header` may come from `origin`
// (an empty origin always may). The loopback names localhost, 127.0.0.1 and ::1 count as one host,
// with the same scheme and port only.
bool same_origin(const std::string& origin, const std::string& host_header, const std::string& scheme = "http");

// The scheme the caller used: https only when a forwarding proxy says so, else http (this server
// itself speaks plain HTTP).
std::string request_scheme(const core::Request& req);

// Nothing to let the request go on, or the 403 answer.
std::optional<core::Response> csrf_check(core::App& app, core::Request& req);

}  // namespace tollmark::web
