#pragma once
// Outgoing HTTP(S) calls to servers outside this process (the maker's server, sibling PCs): one
// request, no redirect followed, bounded connect and read times and a bounded reply. Safe from any
// thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::platform {

// An absolute http(s) address split into its parts. Parsing is strict: a scheme other than http or
// https, user info ("user@"), an empty host or a port outside 1..65535 give nullopt.
struct HttpUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for IPv6
  int port = 0;        // explicit or the scheme's default
  bool port_given = false;
  std::string target;  // path and query, "/" when empty
  // "scheme://host:port" with IPv6 hosts in brackets; the default port is left out.
  std::string origin() const;
};
std::optional<HttpUrl> parse_http_url(const std::string& text);

// True when `host` names this PC's loopback ("localhost", 127.0.0.0/8 or ::1).
bool is_loopback_host(const std::string& host);

// Every address `host` resolves to (IPv4 and IPv6 texts); the host itself when it is an address
// literal; empty when the resolver knows none. Blocks for as long as the resolver takes.
std::vector<std::string> resolve_host(const std::string& host);

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string content_type;
  double connect_timeout_s = 5.0;
  double read_timeout_s = 20.0;
  uint64_t max_reply_bytes = 1 << 20;  // a longer reply fails the call
  // When set, the reply body is written here instead of into `HttpReply::body`.
  std::function<bool(const char* data, size_t size)> sink;
};

struct HttpReply {
  bool connected = false;  // an HTTP answer came back (any status)
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;
  std::string error;       // why there is no answer (address, connection, TLS, time-out, size)
  bool success() const { return connected && status >= 200 && status < 300; }
  std::string header(const std::string& lower_name) const;
};

HttpReply http_call(const HttpCall& call);

}  // namespace tollmark::platform
