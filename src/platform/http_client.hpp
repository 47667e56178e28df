#pragma once
// Outgoing HTTP(S) calls to servers outside this process (the maker's server, sibling PCs): one
// request, no redirect followed, one deadline for the whole exchange (name resolution, connect,
// request and reply; a socket still open at the deadline is shut down, so a peer that dribbles
// its answer cannot hold a call past it), a bounded reply, and a stop that ends every call in
// flight at once. Safe from any thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/deadline_runner.hpp"
#include "util/mutex.hpp"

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

// True when `host` (a URL's parsed host, without brackets) is exactly "localhost" or an address of
// 127.0.0.0/8 or ::1; "localhost.example" or "127.0.0.1.example" are not.
bool is_loopback_host(const std::string& host);

// Every address `host` resolves to (IPv4 and IPv6 texts); the host itself when it is an address
// literal; empty when the resolver knows none. Blocks for as long as the resolver takes.
std::vector<std::string> resolve_host(const std::string& host);

constexpr size_t RESOLVER_THREADS_MAX = 64;  // name look-ups of one context in flight at once (a thread each)

// The outgoing calls of one program context. Once stop() was called every call in flight ends at
// once (its socket is shut down) and later calls fail without connecting. Its name look-ups run
// on threads of its own (getaddrinfo cannot be interrupted), at most RESOLVER_THREADS_MAX.
class OutgoingCalls {
 public:
  OutgoingCalls() : resolver_(RESOLVER_THREADS_MAX) {}
  void stop();
  bool stopped() const;
  // Tests: the calls that would connect to `from_ip` connect to `to_ip` instead (a loopback server
  // standing in for another PC). The address checks still see `from_ip`.
  void redirect(const std::string& from_ip, const std::string& to_ip);
  std::string connect_address(const std::string& ip) const;

  // Used by http_call: waits until `done` is true, a stop, or `until`; true unless `done` became true.
  bool wait_end(const bool& done, std::chrono::steady_clock::time_point until);
  void notify();
  util::Mutex& mutex() TM_RETURN_CAPABILITY(mu_) { return mu_; }
  DeadlineRunner& resolver() { return resolver_; }

 private:
  DeadlineRunner resolver_;
  mutable util::Mutex mu_;  // also guards every waiting call's state
  std::condition_variable cv_;
  bool stopped_ TM_GUARDED_BY(mu_) = false;
  std::map<std::string, std::string> redirects_ TM_GUARDED_BY(mu_);
};

// Every address `host` resolves to, as resolve_host, waiting at most `seconds` and ending at once
// on a stop of `calls` (then nullopt, with `error` saying which). Without `calls` the look-up runs
// on the calling thread, for as long as the resolver takes.
std::optional<std::vector<std::string>> resolve_host_within(const std::string& host, double seconds,
                                                            OutgoingCalls* calls, std::string* error = nullptr);

struct HttpCall {
  std::string method = "GET";
  std::string url;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::string content_type;
  double deadline_s = 20.0;         // the whole exchange, name resolution included
  double connect_timeout_s = 5.0;   // within the deadline
  double read_timeout_s = 20.0;     // the longest silence within the deadline
  // Ends the call on a stop (and redirects for tests); none: only the deadline ends it, and the
  // name look-up is not bounded by it (every call of the program gives its context's).
  OutgoingCalls* calls = nullptr;
  // Checks every address the host resolves to before any connection: an error text refuses the
  // call (`HttpReply::refused`). The connection then goes to the first address that was checked.
  std::function<std::string(const std::string& ip)> check_address;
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
  bool refused = false;    // `check_address` refused an address; nothing was sent
  bool too_large = false;  // the reply went beyond `max_reply_bytes`
  bool timed_out = false;  // the deadline ended the call
  bool stopped = false;    // a stop ended the call
  bool success() const { return connected && status >= 200 && status < 300; }
  std::string header(const std::string& lower_name) const;
};

HttpReply http_call(const HttpCall& call);

}  // namespace tollmark::platform
