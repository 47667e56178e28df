/*
 * Makes one HTTP or HTTPS request under a single deadline that covers the name look-up, the
 * connection and the whole reply. http_call parses the address, resolves and checks the host, then
 * runs a blocking httplib send while a CallGuard thread waits for the deadline or a stop and cuts
 * the sockets. The receiver and the guard leave flags behind, and outcome turns them into one
 * HttpReply once the guard's thread has ended. Calls that share an OutgoingCalls share its mutex,
 * condition variable, stop flag, resolver and redirects.
 */
#include "platform/http_client.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <thread>

namespace tollmark::platform {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, so each char goes through unsigned char first.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool host_char_ok(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

std::string HttpUrl::origin() const {
  // parse_http_url stores an IPv6 host without its brackets; a colon in the host is the sign that
  // they must be put back. The port is left out only when it is the scheme's own: http with 80
  // gives no port, https with 80 gives ":80".
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  bool default_port = (scheme == "http" && port == 80) || (scheme == "https" && port == 443);
  return scheme + "://" + h + (default_port ? "" : ":" + std::to_string(port));
}

// Splits the text into scheme, authority and target, and gives nullopt for whatever it does not
// accept. With "Host:8080?q=1#top" after the scheme, the authority ends at "?", the fragment is
// dropped and a slash is put in front, which leaves host "host", port 8080 and target "/?q=1".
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
  // The target goes into the request line as it is, where a space or a line break would end it
  // early. Bytes from 0x80 up pass.
  for (char c : u.target)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return std::nullopt;
  if (authority.find('@') != std::string::npos || authority.empty()) return std::nullopt;
  std::string port_text;
  // A bracketed host may hold colons, so the port is looked for only after the bracket:
  // "[::1]:8080" gives host "::1" and port text "8080".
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
    // At most five digits keep stoi far from overflow (99999 at most); the range test then refuses
    // 0 and anything above 65535. A colon with nothing after it is refused too.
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

// Judges the text alone, with no look-up: "localhost" is the only name accepted. For IPv4 the top
// byte decides, so all of 127.x.x.x counts; for IPv6 only ::1 does.
bool is_loopback_host(const std::string& host) {
  std::string h = lower(host);
  if (h == "localhost") return true;
  in_addr a4{};
  if (::inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  return ::inet_pton(AF_INET6, h.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
}

// Gives the host's addresses as text, without duplicates and in the order getaddrinfo returned
// them, which matters because address_to_call connects to the first. A failed look-up gives an
// empty list.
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

// The flag is set under the mutex, so a wait_end that has just tested it cannot fall asleep and
// miss the wake-up. Each waiting guard then wakes and cuts its own call.
void OutgoingCalls::stop() {
  {
    util::MutexLock lk(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  resolver_.stop();
}

bool OutgoingCalls::stopped() const {
  util::MutexLock lk(mu_);
  return stopped_;
}

void OutgoingCalls::redirect(const std::string& from_ip, const std::string& to_ip) {
  util::MutexLock lk(mu_);
  redirects_[from_ip] = to_ip;
}

// Addresses are compared as text, so a redirect must be written the way resolve_host writes
// addresses. Only one step is taken: with A to B and B to C set, A gives B.
std::string OutgoingCalls::connect_address(const std::string& ip) const {
  util::MutexLock lk(mu_);
  auto it = redirects_.find(ip);
  return it == redirects_.end() ? ip : it->second;
}

// Blocks until `done`, a stop or the time `until`; true means the call must be cut, false that it
// finished by itself. `done` is a reference read again at each wake-up, so its owner must change
// it under the same mutex and then call notify().
bool OutgoingCalls::wait_end(const bool& done, std::chrono::steady_clock::time_point until) {
  util::MutexLock lk(mu_);
  lk.wait_until(cv_, until, [&]() TM_REQUIRES(mu_) { return done || stopped_; });
  return !done;
}

void OutgoingCalls::notify() { cv_.notify_all(); }

namespace {

bool is_address_literal(const std::string& host) {
  in6_addr a6{};
  in_addr a4{};
  return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// nullopt means the look-up did not finish, with the reason in `error`; an empty list means it
// finished and found nothing. Address literals are converted on the calling thread, since they
// need no name server. Without `calls` the look-up also runs there, and `seconds` is not applied.
std::optional<std::vector<std::string>> resolve_host_within(const std::string& host, double seconds,
                                                            OutgoingCalls* calls, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<std::vector<std::string>> {
    if (error) *error = why;
    return std::nullopt;
  };
  if (calls && calls->stopped()) return fail("stopped");
  if (is_address_literal(host) || !calls) return resolve_host(host);
  DeadlineRunner::Failure why = DeadlineRunner::Failure::late;
  // The look-up owns its copy of the name: it may outlive this wait.
  auto addrs = calls->resolver().run([host] { return resolve_host(host); }, seconds, &why);
  if (addrs) return addrs;
  switch (why) {
    case DeadlineRunner::Failure::stopped:
      return fail("stopped");
    case DeadlineRunner::Failure::no_thread:
      return fail(calls->resolver().busy() >= RESOLVER_THREADS_MAX ? "too many name look-ups at once"
                                                                   : "the name could not be looked up");
    case DeadlineRunner::Failure::late:
      break;
  }
  return fail("the name was not looked up in time");
}

std::string HttpReply::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

using Clock = std::chrono::steady_clock;

// The deadline of one call and what a call ended by it (or by a stop) answers.
struct CallTime {
  OutgoingCalls& oc;
  Clock::time_point until;
  double deadline_s;
  double left_s() const { return std::chrono::duration<double>(until - Clock::now()).count(); }
  // A stop outranks the deadline when both have come, so stopped and timed_out are never both set.
  // The seconds in the text are cut to a whole number: 2.9 reads as 2.
  HttpReply& ended(HttpReply& r) const {
    r.stopped = oc.stopped();
    r.timed_out = !r.stopped;
    r.error = r.stopped ? "the call was stopped" : "no complete answer within " + std::to_string(static_cast<long>(deadline_s)) + " s";
    return r;
  }
};

// The resolution: one look-up of the host, every address checked; the address the connection goes
// to (a checked one), or nullopt with `reply` saying why the call ends here.
std::optional<std::string> address_to_call(const HttpCall& call, const HttpUrl& url, const CallTime& time, HttpReply& reply) {
  std::string why;
  auto addrs = resolve_host_within(url.host, call.deadline_s, call.calls, &why);
  if (!addrs) {
    // A look-up that failed because the call's time ran out or it was stopped is told as such, not
    // as a name error.
    if (time.oc.stopped() || time.left_s() <= 0) time.ended(reply);
    else reply.error = why;
    return std::nullopt;
  }
  if (addrs->empty()) {
    reply.error = "the name " + url.host + " is not known";
    return std::nullopt;
  }
  // One refused address ends the call, even when it is not the first one, which is where the
  // connection would go.
  if (call.check_address)
    for (const auto& a : *addrs)
      if (std::string e = call.check_address(a); !e.empty()) {
        reply.refused = true;
        reply.error = e;
        return std::nullopt;
      }
  return time.oc.connect_address(addrs->front());
}

// The guard: at the deadline or a stop it shuts down the call's sockets, which wakes any read,
// write or connect at once. It holds duplicates of the sockets, so a descriptor that the client
// has closed (and the system has handed out again) is never touched.
class CallGuard {
 public:
  explicit CallGuard(const CallTime& time) : time_(time) {}
  // The thread must have ended before the duplicates are closed, since it goes through fds_.
  ~CallGuard() {
    finish();
    for (int fd : fds_) ::close(fd);
  }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // Starts the watching thread; false when none could be started.
  bool start() {
    try {
      thread_ = std::thread([this] {
        if (!time_.oc.wait_end(done_, time_.until)) return;
        util::MutexLock lk(time_.oc.mutex());
        // finish() may have run between the end of the wait and this lock; the exchange is then
        // complete and must not be marked as cut.
        if (done_) return;
        fired_ = true;
        for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
      });
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  // A socket the client made: watched from now on (shut down at once when the guard has fired).
  void watch(int sock) {
    int dup = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    util::MutexLock lk(time_.oc.mutex());
    if (dup < 0) {
      if (fired_) ::shutdown(sock, SHUT_RDWR);
      return;
    }
    fds_.push_back(dup);
    // The thread goes through fds_ once and ends, so a socket made after that has to be shut down
    // here.
    if (fired_) ::shutdown(dup, SHUT_RDWR);
  }
  // The exchange is over: the thread ends. Idempotent.
  void finish() {
    {
      util::MutexLock lk(time_.oc.mutex());
      done_ = true;
    }
    // Wakes the guards of all calls on this OutgoingCalls; each tests its own done_ and the others
    // go back to waiting.
    time_.oc.notify();
    if (thread_.joinable()) thread_.join();
  }
  bool fired() const { return fired_; }  // after finish()

 private:
  const CallTime& time_;
  bool done_ = false;   // guarded by the context's mutex
  bool fired_ = false;  // guarded by the context's mutex
  std::vector<int> fds_;
  std::thread thread_;
};

// The client of one call, built from the parsed host and port (IPv6 hosts included); the host is
// what TLS checks, the connection goes to `connect_ip`. Its time-outs lie within the deadline.
std::unique_ptr<httplib::ClientImpl> make_client(const HttpCall& call, const HttpUrl& url, const std::string& connect_ip,
                                                 const CallTime& time, CallGuard& guard) {
  std::unique_ptr<httplib::ClientImpl> client;
  if (url.scheme == "https") client = std::make_unique<httplib::SSLClient>(url.host, url.port);
  else client = std::make_unique<httplib::ClientImpl>(url.host, url.port);
  // A redirect reply goes back to the caller as it is; following it could lead to a host whose
  // addresses were not checked.
  client->set_follow_location(false);
  // Pins the connection to the address already chosen, so that the client does not look the name
  // up again and get a different one.
  client->set_hostname_addr_map({{url.host, connect_ip}});
  auto secs = [](double s) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(std::max(s, 0.001)));
  };
  // Each time-out is the smaller of its setting and the time left, but at least 1 ms: a 30 s read
  // time-out with 4.5 s left becomes 4.5 s.
  client->set_connection_timeout(secs(std::min(call.connect_timeout_s, time.left_s())));
  client->set_read_timeout(secs(std::min(call.read_timeout_s, time.left_s())));
  client->set_write_timeout(secs(std::min(call.read_timeout_s, time.left_s())));
  client->set_tcp_nodelay(true);
  client->set_keep_alive(false);
  client->set_socket_options([&guard](int sock) { guard.watch(sock); });
  return client;
}

// How the reply's body went: bytes beyond the cap, a sink that failed, or bytes after the deadline.
struct BodyState {
  uint64_t received = 0;
  bool too_big = false, sink_failed = false, late = false;
};

// The request: the caller's headers, Host, the body, and a receiver that keeps the reply within its
// cap and the deadline.
httplib::Request make_request(const HttpCall& call, const HttpUrl& url, const CallTime& time, HttpReply& reply, BodyState& body) {
  httplib::Request req;
  req.method = call.method;
  req.path = url.target;
  for (const auto& [k, v] : call.headers) req.headers.emplace(k, v);
  // Cuts the scheme and "://" off the origin (8 characters for https), which leaves the host with
  // its brackets and any port that is not the default. A Host header from the caller is kept.
  if (!req.has_header("Host")) req.set_header("Host", url.origin().substr(url.scheme.size() + 3));
  if (!call.content_type.empty()) req.set_header("Content-Type", call.content_type);
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT") req.body = call.body;
  // Returning false makes the client give up the exchange; the flag set just before tells outcome
  // why. The size is tested before the piece is kept: with a cap of 100 and 90 received, a piece
  // of 20 is dropped whole, while one of 10 still fits. A sink gets the pieces as they come, so it
  // may already hold part of a reply that later fails.
  req.content_receiver = [&call, &time, &reply, &body](const char* data, size_t n, uint64_t, uint64_t) {
    if (Clock::now() >= time.until || time.oc.stopped()) {
      body.late = true;
      return false;
    }
    body.received += n;
    if (body.received > call.max_reply_bytes) {
      body.too_big = true;
      return false;
    }
    if (call.sink) {
      body.sink_failed = !call.sink(data, n);
      return !body.sink_failed;
    }
    reply.body.append(data, n);
    return true;
  };
  return req;
}

// The outcome of an exchange that ran: ended by the guard or the deadline, cut by the cap or the
// sink, failed, or answered.
void outcome(const HttpCall& call, const CallTime& time, bool fired, const BodyState& body, bool sent, httplib::Error err,
             const httplib::Response& res, HttpReply& reply) {
  // The order matters. A shut socket or a receiver that returned false also makes the send fail,
  // so those causes are tested before the client's own error. A cut connection can also look like
  // the normal end of a reply without a length, so `fired` counts even when `sent` is true.
  if (fired || body.late) {
    reply.body.clear();
    time.ended(reply);
  } else if (body.too_big) {
    reply.too_large = true;
    reply.error = "reply larger than " + std::to_string(call.max_reply_bytes) + " bytes";
  } else if (body.sink_failed) {
    reply.error = "reply could not be stored";
  } else if (!sent) {
    reply.error = httplib::to_string(err);
  } else {
    reply.connected = true;
    reply.status = res.status;
    // Names are lowered because header() looks them up in lower case, however the server wrote
    // them.
    for (const auto& [k, v] : res.headers) reply.headers.emplace(lower(k), v);
  }
}

}  // namespace

HttpReply http_call(const HttpCall& call) {
  HttpReply reply;
  auto url = parse_http_url(call.url);
  if (!url) {
    reply.error = "not an http(s) address";
    return reply;
  }
  // Stands in when the caller gave no OutgoingCalls: it has no redirects and nobody else can stop
  // it, so only the deadline cuts the call.
  OutgoingCalls local;
  const CallTime time{call.calls ? *call.calls : local,
                      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(call.deadline_s)),
                      call.deadline_s};
  if (time.oc.stopped()) return time.ended(reply);
  const auto connect_ip = address_to_call(call, *url, time, reply);
  if (!connect_ip) return reply;
  if (time.left_s() <= 0) return time.ended(reply);

  // Declared before the client so that it is destroyed after it: the client's socket callback
  // holds a reference to the guard.
  CallGuard guard(time);
  auto client = make_client(call, *url, *connect_ip, time, guard);
  if (!guard.start()) {
    reply.error = "no thread could be started for the call";
    return reply;
  }
  BodyState body;
  httplib::Request req = make_request(call, *url, time, reply, body);
  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  const bool sent = client->send(req, res, err);
  // Joins the thread, after which fired() can be read without the lock and no longer changes.
  guard.finish();
  outcome(call, time, guard.fired(), body, sent, err, res, reply);
  return reply;
}

}  // namespace tollmark::platform
