#pragma once
// The texts that tie the app window's installed web app to this server: origins (scheme, host and
// port of a URL), the browser's app ids and the base-128 varints of its web-app database. Pure
// functions; safe from any thread.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::setup {

// Scheme (lower case), host (lower case, an IPv6 literal without brackets) and port text of a URL.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // as written; empty when there is none
};
UrlParts split_url(std::string_view url);

// "scheme://host:port" of `url`; the port is always written (80, or 443 for https, when the URL
// names none or 0). Throws std::invalid_argument for a port that is not decimal digits or lies
// beyond 65535.
std::string app_origin(std::string_view url);

// An origin with the default port of its scheme dropped (":80" for http, ":443" for https): two
// origins name the same server when their keys are equal, as a browser writes them without it.
std::string origin_key(std::string_view origin);

// True for the browser's id of an installed web app: exactly 32 letters a to p.
bool is_app_id(std::string_view text);

// Reads a base-128 varint at `pos`: (value, position after it). Throws std::out_of_range
// "truncated varint" when the data ends first or ten bytes do not end it.
std::pair<uint64_t, size_t> read_varint(std::string_view data, size_t pos);

// The host of `url` is this PC's loopback address (127.0.0.1, localhost or ::1).
bool is_loopback_url(std::string_view url);

}  // namespace tollmark::setup
