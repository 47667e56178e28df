#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <thread>

namespace tollmark::platform {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool host_char_ok(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string HttpUrl::origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  return scheme + "://" + h + (default_port ? "" : ":" + std::to_string(port));
}

std::optional<HttpUrl> parse_http_url(const std::string& text) {
  auto sep = text.find("://");
  if (sep == std::string::npos) return std::nullopt;
  HttpUrl u;
  u.scheme = lower(text.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https") return std::nullopt;
  std::string rest = text.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, slash);
  u.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (auto hash = u.target.find('#'); hash != std::string::npos) u.target.erase(hash);
  if (u.target.empty() || u.target[0] != '/') u.target = "/" + u.target;
  for (char c : u.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  if (authority.find('@') != std::string::npos || authority.empty()) return std::nullopt;
  std::string port_text;
  if (authority[0] == '[') {
    auto close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    u.host = lower(authority.substr(1, close - 1));
    std::string after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port_text = after.substr(1);
      u.port_given = true;
    }
    if (u.host.empty()) return std::nullopt;
    for (char c : u.host)
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
  } else {
    auto colon = authority.rfind(':');
    u.host = lower(authority.substr(0, colon));
    if (colon != std::string::npos) {
      port_text = authority.substr(colon + 1);
      u.port_given = true;
    }
    if (u.host.empty()) return std::nullopt;
    for (char c : u.host)
      if (!host_char_ok(c)) return std::nullopt;
  }
  if (u.port_given) {
    if (port_text.empty() || port_text.size() > 5) return std::nullopt;
    for (char c : port_text)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    u.port = std::stoi(port_text);
    if (u.port < 1 || u.port > 65535) return std::nullopt;
  } else {
    u.port = u.scheme == "https" ? 443 : 80;
  }
  return u;
}

bool is_loopback_host(const std::string& host) {
  std::string h = lower(host);
  if (h == "localhost") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, h.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

std::vector<std::string> resolve_host(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return out;
  for (auto* ai = res; ai; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {0};
    const void* src = ai->ai_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                                               : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if ((ai->ai_family == AF_INET || ai->ai_family == AF_INET6) && ::inet_ntop(ai->ai_family, src, buf, sizeof buf)) {
      std::string a = buf;
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
  }
  ::freeaddrinfo(res);
  return out;
}

void OutgoingCalls::stop() {
  {
    util::MutexLock lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

bool OutgoingCalls::stopped() const {
  util::MutexLock lk(mu_);
  return stopped_;
}

void OutgoingCalls::redirect(const std::string& from_ip, const std::string& to_ip) {
  util::MutexLock lk(mu_);
  redirects_[from_ip] = to_ip;
}

std::string OutgoingCalls::connect_address(const std::string& ip) const {
  util::MutexLock lk(mu_);
  auto it = redirects_.find(ip);
  return it == redirects_.end() ? ip : it->second;
}

bool OutgoingCalls::wait_end(const bool& done, std::chrono::steady_clock::time_point until) {
  util::MutexLock lk(mu_);
  lk.wait_until(cv_, until, [&]() TM_REQUIRES(mu_) { return done || stopped_; });
  return !done;
}

void OutgoingCalls::notify() { cv_.notify_all(); }

namespace {

// Name look-ups in flight on threads of their own; getaddrinfo cannot be interrupted, so a look-up
// that outlives its caller ends on its own and holds one of these until then.
std::atomic<size_t>& resolver_threads() {
  static std::atomic<size_t> n{0};
  return n;
}

bool is_address_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

std::optional<std::vector<std::string>> resolve_host_within(const std::string& host, double seconds,
                                                            OutgoingCalls* calls, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<std::string>> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (calls && calls->stopped()) return fail("stopped");
  if (is_address_literal(host)) return resolve_host(host);
  OutgoingCalls local;
  OutgoingCalls& oc = calls ? *calls : local;
  if (resolver_threads().fetch_add(1) >= RESOLVER_THREADS_MAX) {
    resolver_threads().fetch_sub(1);
    return fail("too many name look-ups at once");
  }
  // The look-up thread owns its result and touches nothing of the caller's, so it may outlive the
  // wait; the caller looks at the result in short steps (a stop wakes it at once).
  struct Result {
    std::mutex mu;
    bool done = false;
    std::vector<std::string> addrs;
  };
  auto result = std::make_shared<Result>();
  try {
    std::thread([host, result] {
      auto addrs = resolve_host(host);
      {
        std::lock_guard lk(result->mu);
        result->addrs = std::move(addrs);
        result->done = true;
      }
      resolver_threads().fetch_sub(1);
    }).detach();
  } catch (...) {
    resolver_threads().fetch_sub(1);
    return fail("the name could not be looked up");
  }
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  const bool never = false;
  while (true) {
    {
      std::lock_guard lk(result->mu);
      if (result->done) return result->addrs;
    }
    if (oc.stopped()) return fail("stopped");
    auto now = std::chrono::steady_clock::now();
    if (now >= until) return fail("the name was not looked up in time");
    oc.wait_end(never, std::min(until, now + std::chrono::steady_clock::duration(std::chrono::milliseconds(20))));
  }
}

std::string HttpReply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply http_call(const HttpCall& call) {
  using Clock = std::chrono::steady_clock;
  HttpReply reply;
  auto url = parse_http_url(call.url);
  if (!url) {
    reply.error = "not an http(s) address";
    return reply;
  }
  OutgoingCalls local;
  OutgoingCalls& oc = call.calls ? *call.calls : local;
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(call.deadline_s));
  const auto left_s = [&] { return std::chrono::duration<double>(until - Clock::now()).count(); };
  const auto ended = [&](HttpReply& r) {
    r.stopped = oc.stopped();
    r.timed_out = !r.stopped;
    r.error = r.stopped ? "the call was stopped"
                        : "no complete answer within " + std::to_string(static_cast<long>(call.deadline_s)) + " s";
    return r;
  };
  if (oc.stopped()) return ended(reply);

  // One look-up per call; the connection goes to an address that was checked.
  std::string why;
  auto addrs = resolve_host_within(url->host, call.deadline_s, &oc, &why);
  if (!addrs) {
    if (oc.stopped() || left_s() <= 0) return ended(reply);
    reply.error = why;
    return reply;
  }
  if (addrs->empty()) {
    reply.error = "the name " + url->host + " is not known";
    return reply;
  }
  if (call.check_address)
    for (const auto& a : *addrs)
      if (std::string e = call.check_address(a); !e.empty()) {
        reply.refused = true;
        reply.error = e;
        return reply;
      }
  const std::string connect_ip = oc.connect_address(addrs->front());
  if (left_s() <= 0) return ended(reply);

  // Built from the parsed host and port (IPv6 hosts included); the host is what TLS checks, the
  // connection goes to `connect_ip`.
  std::unique_ptr<httplib::ClientImpl> made;
  if (url->scheme == "https") made = std::make_unique<httplib::SSLClient>(url->host, url->port);
  else made = std::make_unique<httplib::ClientImpl>(url->host, url->port);
  httplib::ClientImpl& client = *made;
  client.set_follow_location(false);
  client.set_hostname_addr_map({{url->host, connect_ip}});
  auto secs = [](double s) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(std::max(s, 0.001)));
  };
  client.set_connection_timeout(secs(std::min(call.connect_timeout_s, left_s())));
  client.set_read_timeout(secs(std::min(call.read_timeout_s, left_s())));
  client.set_write_timeout(secs(std::min(call.read_timeout_s, left_s())));
  client.set_tcp_nodelay(true);
  client.set_keep_alive(false);

  // The guard: at the deadline or a stop it shuts down the call's sockets, which wakes any read,
  // write or connect at once. It holds duplicates of the sockets, so a descriptor that the client
  // has closed (and the system has handed out again) is never touched.
  struct Guard {
    bool done = false;
    bool fired = false;
    std::vector<int> fds;
  } guard;
  client.set_socket_options([&](int sock) {
    int dup = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    std::lock_guard lk(oc.mutex());
    if (dup < 0) {
      if (guard.fired) ::shutdown(sock, SHUT_RDWR);
      return;
    }
    guard.fds.push_back(dup);
    if (guard.fired) ::shutdown(dup, SHUT_RDWR);
  });
  std::thread guard_thread;
  try {
    guard_thread = std::thread([&] {
      if (!oc.wait_end(guard.done, until)) return;
      std::lock_guard lk(oc.mutex());
      if (guard.done) return;
      guard.fired = true;
      for (int fd : guard.fds) ::shutdown(fd, SHUT_RDWR);
    });
  } catch (const std::exception&) {
    reply.error = "no thread could be started for the call";
    return reply;
  }

  httplib::Headers headers;
  for (const auto& [k, v] : call.headers) headers.emplace(k, v);
  httplib::Request req;
  req.method = call.method;
  req.path = url->target;
  req.headers = headers;
  if (!req.has_header("Host")) req.set_header("Host", url->origin().substr(url->scheme.size() + 3));
  if (!call.content_type.empty()) req.set_header("Content-Type", call.content_type);
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT") req.body = call.body;
  uint64_t received = 0;
  bool too_big = false, sink_failed = false, late = false;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (Clock::now() >= until || oc.stopped()) {
      late = true;
      return false;
    }
    received += n;
    if (received > call.max_reply_bytes) {
      too_big = true;
      return false;
    }
    if (call.sink) {
      if (!call.sink(data, n)) {
        sink_failed = true;
        return false;
      }
      return true;
    }
    reply.body.append(data, n);
    return true;
  };
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok = client.send(req, res, err);
  {
    std::lock_guard lk(oc.mutex());
    guard.done = true;
  }
  oc.notify();
  guard_thread.join();
  for (int fd : guard.fds) ::close(fd);
  if (guard.fired || late) {
    reply.body.clear();
    return ended(reply);
  }
  if (too_big) {
    reply.too_large = true;
    reply.error = "reply larger than " + std::to_string(call.max_reply_bytes) + " bytes";
    return reply;
  }
  if (sink_failed) {
    reply.error = "reply could not be stored";
    return reply;
  }
  if (!ok) {
    reply.error = httplib::to_string(err);
    return reply;
  }
  reply.connected = true;
  reply.status = res.status;
  for (const auto& [k, v] : res.headers) reply.headers.emplace(lower(k), v);
  return reply;
}

}  // namespace tollmark::platform
