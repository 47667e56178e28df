#include "web/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include "platform/system.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/caller_limits.hpp"
#include "web/handler_pool.hpp"
#include "web/http_connection.hpp"
#include "web/request_parser.hpp"
#include "web/request_pipeline.hpp"

namespace tollmark::web {
namespace asio = boost::asio;
namespace {

constexpr int ACCEPT_POLL_MS = 100;          // how long accepting pauses when no descriptor is left
constexpr size_t ACCEPT_BATCH = static_cast<size_t>(LISTEN_QUEUE);  // connections accepted before the heads that came are read: the whole queue
constexpr int HEAD_SWEEP_MS = 100;            // how often the deadlines of waiting heads are looked at
constexpr size_t HEAD_READ_BYTES = 4096;      // one read of a head at most (a waiting connection's buffer)
constexpr size_t FILES_KEPT_FREE = 256;       // descriptors the connection cap leaves for files
constexpr int KEEP_ALIVE_HOLD_MS = 2;         // a handler waits this long for a next request before it gives the connection back
constexpr int BUSY_LOG_INTERVAL_MS = 1000;    // at most one log line of busy answers in this time

}  // namespace

struct HttpServer::Impl {
  const core::Router& router;
  std::filesystem::path temp_dir;
  // What callers hold; before `io` and `handlers`, whose leftovers may still hold connections.
  // Replaced once serve() knows how many connections the process may hold, before any is open.
  CallerShares shares;
  std::unique_ptr<CallerLimits> limits = std::make_unique<CallerLimits>(MAX_OPEN_CONNECTIONS, MAX_HANDLER_THREADS);
  asio::io_context io{1};
  HandlerPool handlers;  // after `io`: its jobs hold connections that leave the reactor as they go
  std::atomic<int> listen_fd{-1};
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{false};
  std::atomic<size_t> connection_limit{MAX_OPEN_CONNECTIONS};
  RequestPipeline pipeline;  // the requests of a handed connection, on its handler thread

  Impl(const core::Router& r, platform::FileSystem& files, std::filesystem::path t, HandlerPool::ThreadStarter start)
      : router(r), temp_dir(std::move(t)), handlers(MAX_HANDLER_THREADS, std::move(start)), pipeline(router, files, temp_dir, stopping) {}

  using Outcome = RequestPipeline::Outcome;

  void serve_connection(int fd, PeerAddress peer) {
    const Caller caller = caller_of(peer, fd);
    HttpConnection conn(fd, std::move(peer));
    if (caller.address.empty()) return;  // nobody: closed unread
    conn.watch_stop(&stopping);
    for (size_t served = 0; served < KEEP_ALIVE_MAX_REQUESTS; ++served) {
      if (!conn.wait_for_request(stopping, KEEP_ALIVE_IDLE_MS)) break;
      const Outcome outcome = pipeline.serve(conn, *limits, caller, served + 1 == KEEP_ALIVE_MAX_REQUESTS);
      if (!outcome.keep_alive) {
        conn.close(outcome.drain);
        return;
      }
    }
    conn.close(false);
  }

  // ---- The head reader: one thread (the one in serve()) waits for the heads of every open
  // connection with asynchronous reads, and hands a connection whose head is whole to a handler.

  // An accepted connection. While it waits for a head it is in `waiting` (oldest first) and only
  // the head reader touches it; once handed to a handler only that thread does, until it gives it
  // back. The descriptor belongs to `http`; `socket` is the head reader's view of it.
  struct Conn {
    Conn(asio::io_context& io, int fd, PeerAddress peer, CallerLimits& l, Caller c)
        : socket(io), http(fd, std::move(peer)), limits(l), caller(std::move(c)), device(device_of(caller.address)) {}
    ~Conn() { end(false); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // Closes the connection (at once; `drain` as HttpConnection::close). The descriptor leaves the
    // reactor before it is closed, so that a number the system gives out again is never touched.
    void end(bool drain) {
      if (ended) return;
      ended = true;
      boost::system::error_code ec;
      if (socket.is_open()) socket.release(ec);
      http.close(drain);
      limits.close_connection(caller);
    }

    asio::ip::tcp::socket socket;
    HttpConnection http;
    CallerLimits& limits;
    const Caller caller;
    const std::string device;  // whose share it counts in (device_of)
    bool ended = false;
    // While waiting for a head (in `waiting`) or, with its head whole, for a handler thread (in
    // `queued`, until `deadline`).
    std::list<std::shared_ptr<Conn>>::iterator place;
    bool waiting = false;
    bool queued = false;
    bool lingering = false;  // answered and closed for sending: what still comes is dropped until `deadline`
    bool head_begun = false;  // a byte of the head has come
    HttpConnection::Clock::time_point deadline;
    size_t searched = 0;
    size_t served = 0;  // requests answered on it
  };
  using ConnPtr = std::shared_ptr<Conn>;

  // Reactor state: touched by the head reader's thread only (handlers post to it).
  std::list<ConnPtr> waiting;
  std::list<ConnPtr> queued;
  std::list<ConnPtr> lingering;
  std::vector<char> dropped = std::vector<char>(HEAD_READ_BYTES);  // where lingering connections' bytes go
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> sweep;
  asio::ip::tcp protocol = asio::ip::tcp::v4();
  size_t connection_cap = MAX_OPEN_CONNECTIONS;
  HttpConnection::Clock::time_point busy_logged{};
  size_t busy_unlogged = 0;

  // The head reader's busy answers are logged once a second at most (a flood of connections must
  // not become a flood of log lines), with how many went unlogged in between.
  void log_busy(const std::string& line) {
    const auto now = HttpConnection::Clock::now();
    if (now - busy_logged < std::chrono::milliseconds(BUSY_LOG_INTERVAL_MS)) {
      ++busy_unlogged;
      return;
    }
    log::warning(line + (busy_unlogged ? " (and " + std::to_string(busy_unlogged) + " more such answers since the last line)" : ""));
    busy_logged = now;
    busy_unlogged = 0;
  }

  // False when the socket cannot be served (it is closed then).
  bool start_serving(int fd) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    protocol = local.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4();
    acceptor.emplace(io);
    boost::system::error_code ec;
    acceptor->assign(protocol, fd, ec);
    if (ec) ::close(fd);
    if (!ec) acceptor->non_blocking(true, ec);
    if (ec) {
      log::error("The serving socket could not be watched: " + ec.message());
      acceptor.reset();
      return false;
    }
    sweep.emplace(io);
    accept_next();
    sweep_later();
    return true;
  }

  void accept_next() {
    acceptor->async_wait(asio::ip::tcp::acceptor::wait_read, [this](const boost::system::error_code& ec) {
      if (ec || stopping) return;
      accept_ready();
    });
  }

  // Takes the connections the socket holds: all of them, or as many as its queue holds when more
  // keep coming, so that the heads that came meanwhile are read too.
  void accept_ready() {
    for (size_t i = 0; i < ACCEPT_BATCH; ++i) {
      // The caller's address comes with the accept: once it has reset, getpeername knows it no more.
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      const int fd = ::accept4(acceptor->native_handle(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        admit(fd, HttpConnection::peer_of(peer));
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return accept_next();
      // Out of descriptors (or memory): an unfinished head makes room, else look again shortly.
      if ((errno == EMFILE || errno == ENFILE) && close_oldest_head()) continue;
      auto retry = std::make_shared<asio::steady_timer>(io, std::chrono::milliseconds(ACCEPT_POLL_MS));
      retry->async_wait([this, retry](const boost::system::error_code& ec) {
        if (!ec && !stopping) accept_ready();
      });
      return;
    }
    asio::post(io, [this] {
      if (!stopping) accept_ready();
    });
  }

  void admit(int fd, PeerAddress peer) {
    if (stopping) {
      ::close(fd);
      return;
    }
    Caller caller = caller_of(peer, fd);
    if (caller.address.empty()) {
      // A caller the server cannot name is nobody: nothing of it is read.
      log_busy("A connection whose caller address is unknown was closed unread");
      ::close(fd);
      return;
    }
    while (!limits->open_connection(caller)) {
      if (make_room(caller)) continue;
      log_busy("A connection from " + caller.address + " found no room among the open connections; it was answered 503");
      HttpConnection conn(fd, std::move(peer));
      conn.set_may_wait(false);
      pipeline.answer_unavailable(conn);
      conn.close(false);
      return;
    }
    auto c = std::make_shared<Conn>(io, fd, std::move(peer), *limits, std::move(caller));
    c->http.watch_stop(&stopping);
    c->http.set_may_wait(false);
    boost::system::error_code ec;
    c->socket.assign(protocol, fd, ec);
    if (ec) {
      log::error("A connection could not be watched: " + ec.message());
      return;  // closed as `c` goes
    }
    wait_for_head(c);
  }

  // Makes room for a connection of `caller` by closing the connection that has waited longest for
  // its head among those whose going frees what the caller lacks; false when there is none.
  bool make_room(const Caller& caller) {
    auto same = [&, device = device_of(caller.address)](const Conn& c) { return !c.caller.this_pc && c.device == device; };
    auto lan = [](const Conn& c) { return !c.caller.this_pc; };
    switch (limits->connection_room(caller)) {
      case CallerLimits::Room::Free: return true;
      case CallerLimits::Room::Address: return close_oldest_head(same);
      case CallerLimits::Room::Lan: return close_oldest_head(same) || close_oldest_head(lan);
      case CallerLimits::Room::All:
        if (!caller.this_pc) return close_oldest_head(same) || close_oldest_head(lan);
        return close_oldest_head(lan) || close_oldest_head([](const Conn&) { return true; });
    }
    return false;
  }

  // The connection waits for its next head: up to KEEP_ALIVE_IDLE_MS for a first byte, then up to
  // HEAD_DEADLINE_MS for the whole head.
  void wait_for_head(const ConnPtr& c) {
    if (stopping || c->served >= KEEP_ALIVE_MAX_REQUESTS) return;  // closed as `c` goes
    c->searched = 0;
    c->head_begun = !c->http.unread().empty();
    c->deadline = HttpConnection::Clock::now() + std::chrono::milliseconds(c->head_begun ? HEAD_DEADLINE_MS : KEEP_ALIVE_IDLE_MS);
    if (head_is_in(c)) return;
    c->http.release_buffer();
    c->place = waiting.insert(waiting.end(), c);
    c->waiting = true;
    read_head_bytes(c);
  }

  void read_head_bytes(const ConnPtr& c) {
    char* space = c->http.read_space(HEAD_READ_BYTES);
    c->socket.async_read_some(asio::buffer(space, HEAD_READ_BYTES), [this, c](const boost::system::error_code& ec, size_t n) {
      if (!c->waiting) return;  // closed meanwhile (deadline, room for another, stop)
      if (ec || n == 0) return stop_waiting(*c);
      c->http.commit(n);
      if (!c->head_begun) {
        c->head_begun = true;
        c->deadline = HttpConnection::Clock::now() + std::chrono::milliseconds(HEAD_DEADLINE_MS);
      }
      if (!head_is_in(c)) read_head_bytes(c);
    });
  }

  // When the buffer holds a whole head (or more than a head may be), hands the connection to a
  // handler and returns true.
  bool head_is_in(const ConnPtr& c) {
    size_t head_size = 0;
    if (c->http.find_head(MAX_HEAD_BYTES, head_size, c->searched) == HttpConnection::Head::Partial) return false;
    if (c->waiting) stop_waiting(*c);
    if (limits->take_thread(c->caller)) {
      start_handler(c);
    } else {
      // Its caller holds its share of the threads (or the LAN holds its part): the connection
      // waits for one, holding none, for HANDLER_WAIT_MS at most.
      c->deadline = HttpConnection::Clock::now() + std::chrono::milliseconds(HANDLER_WAIT_MS);
      c->place = queued.insert(queued.end(), c);
      c->queued = true;
    }
    return true;
  }

  // Runs the connection on a handler thread; its caller's thread is already counted.
  void start_handler(const ConnPtr& c) {
    if (!handlers.submit([this, c] { serve_handed(c); })) {
      limits->give_thread(c->caller);
      log::error("No thread could be started for a request; it was answered 503");
      pipeline.answer_unavailable(c->http);  // a short reply: the socket takes it without waiting
      c->end(false);
    }
  }

  // A handler thread came free: the queued connections that may take one now go, oldest first.
  void admit_queued() {
    for (auto it = queued.begin(); it != queued.end();) {
      auto c = *it++;
      if (!limits->take_thread(c->caller)) continue;
      queued.erase(c->place);
      c->queued = false;
      start_handler(c);
    }
  }

  // Closes a connection that waited too long for a thread (or meets the stop), telling it the
  // server is busy; told, it lingers so that a client still sending its body sees the answer.
  void close_queued(ConnPtr c, bool answer) {
    queued.erase(c->place);
    c->queued = false;
    if (!answer) return c->end(false);
    pipeline.answer_unavailable(c->http);
    ::shutdown(c->http.fd(), SHUT_WR);
    c->deadline = HttpConnection::Clock::now() + std::chrono::milliseconds(LINGER_MS);
    c->place = lingering.insert(lingering.end(), c);
    c->lingering = true;
    drop_bytes(c);
  }

  // Reads and drops what a lingering connection still sends, until it ends or its time is up.
  void drop_bytes(const ConnPtr& c) {
    c->socket.async_read_some(asio::buffer(dropped), [this, c](const boost::system::error_code& ec, size_t n) {
      if (!c->lingering) return;  // its time was up, or the stop came
      if (ec || n == 0) return close_lingering(c);
      drop_bytes(c);
    });
  }

  void close_lingering(ConnPtr c) {
    lingering.erase(c->place);
    c->lingering = false;
    c->end(false);
  }

  // Takes the connection out of the waiting list; when its read is still pending, closing it
  // ends that read too.
  void stop_waiting(Conn& c) {
    waiting.erase(c.place);
    c.waiting = false;
  }

  // Closes a connection that waits for a head at once. Takes its own reference: the caller's may
  // be the waiting list's, which stop_waiting erases.
  void close_waiting(ConnPtr c) {
    stop_waiting(*c);
    c->end(false);
  }

  // Closes the connection that has waited longest for its head among those `match` takes.
  bool close_oldest_head(const std::function<bool(const Conn&)>& match) {
    for (auto& c : waiting)
      if (match(*c)) {
        close_waiting(c);
        return true;
      }
    return false;
  }
  bool close_oldest_head() {
    return close_oldest_head([](const Conn&) { return true; });
  }

  void sweep_later() {
    sweep->expires_after(std::chrono::milliseconds(HEAD_SWEEP_MS));
    sweep->async_wait([this](const boost::system::error_code& ec) {
      if (ec || stopping) return;
      const auto now = HttpConnection::Clock::now();
      for (auto it = waiting.begin(); it != waiting.end();) {
        auto c = *it++;
        if (now >= c->deadline) close_waiting(c);
      }
      while (!lingering.empty() && now >= lingering.front()->deadline) close_lingering(lingering.front());
      while (!queued.empty() && now >= queued.front()->deadline) {
        log_busy("A request from " + queued.front()->caller.address + " waited " + std::to_string(HANDLER_WAIT_MS) +
                 " ms for a handler thread; it was answered 503");
        close_queued(queued.front(), true);
      }
      sweep_later();
    });
  }

  // On the head reader's thread once the server stops: nothing more is accepted, and every
  // connection that waits for a head or between requests is closed.
  void shut_down_reader() {
    boost::system::error_code ec;
    if (acceptor) acceptor->close(ec);
    if (sweep) sweep->cancel();
    while (!waiting.empty()) close_waiting(waiting.front());
    while (!queued.empty()) close_queued(queued.front(), false);
    while (!lingering.empty()) close_lingering(lingering.front());
  }

  // On a handler thread: serves the requests whose heads are in, then gives the connection back
  // to the head reader (or ends it).
  void serve_handed(const ConnPtr& c) {
    boost::system::error_code ec;
    c->socket.native_non_blocking(false, ec);  // the handler's reads and writes wait
    c->http.set_may_wait(true);
    bool again = false;
    {
      // Given back however the requests end, a failure that escapes them included.
      util::ScopeGuard give_back([&] {
        c->http.set_may_wait(false);
        limits->give_thread(c->caller);
      });
      again = serve_handed_requests(*c);
    }
    if (!again) {
      asio::post(io, [this] { admit_queued(); });
      return;
    }
    asio::post(io, [this, c] {
      admit_queued();
      wait_for_head(c);
    });
  }

  // True when the connection goes back to the head reader; false when it ended.
  bool serve_handed_requests(Conn& c) {
    for (;;) {
      const Outcome outcome = pipeline.serve(c.http, *limits, c.caller, c.served + 1 >= KEEP_ALIVE_MAX_REQUESTS);
      ++c.served;
      if (!outcome.keep_alive || stopping) {
        c.end(outcome.drain);
        return false;
      }
      if (next_head_in(c)) continue;
      // A client that sends its next request right after the answer (a page fetching what it
      // shows, a program in a loop) is served on without a trip through the head reader; the
      // thread waits that long at most.
      if (c.http.read_more(KEEP_ALIVE_HOLD_MS, HEAD_READ_BYTES) && next_head_in(c)) continue;
      return true;
    }
  }

  static bool next_head_in(Conn& c) {
    size_t head_size = 0;
    size_t searched = 0;
    return c.http.find_head(MAX_HEAD_BYTES, head_size, searched) != HttpConnection::Head::Partial;
  }
};

HttpServer::HttpServer(const core::Router& router, platform::FileSystem& files, std::filesystem::path temp_dir,
                       std::function<std::thread(std::function<void()>)> start_thread)
    : impl_(std::make_unique<Impl>(router, files, std::move(temp_dir), std::move(start_thread))) {}

HttpServer::~HttpServer() {
  stop();
  impl_->handlers.shutdown();
  if (int fd = impl_->listen_fd.exchange(-1); fd >= 0) ::close(fd);
}

void HttpServer::adopt_socket(int fd) { impl_->listen_fd = fd; }

bool HttpServer::serve() {
  Impl& s = *impl_;
  const int fd = s.listen_fd.exchange(-1);
  if (fd < 0 || s.stopping) {
    if (fd >= 0) s.listen_fd = fd;
    return false;
  }
  // The listening queue at the system's maximum, whoever made the socket: however many connections
  // one device opens at once, the operator's are not dropped at the door.
  ::listen(fd, LISTEN_QUEUE);
  // Every open connection holds a descriptor: the cap leaves room for the files requests open.
  const size_t files = platform::raise_open_file_limit();
  s.connection_cap = std::min({MAX_OPEN_CONNECTIONS, s.connection_limit.load(),
                               files > 2 * FILES_KEPT_FREE ? files - FILES_KEPT_FREE : files / 2});
  s.limits = std::make_unique<CallerLimits>(s.connection_cap, MAX_HANDLER_THREADS, s.shares);
  if (!s.start_serving(fd)) return false;  // the acceptor owns the socket from here on
  s.serving = true;
  s.io.run();
  // Handlers that still run end their connections; one that gave its connection back before it saw
  // the stop has it closed by the last round below.
  s.handlers.shutdown();
  s.io.restart();
  s.io.run();
  s.acceptor.reset();
  s.sweep.reset();
  s.serving = false;
  return true;
}

void HttpServer::serve_connection(int fd, const std::string& caller_address) {
  impl_->serve_connection(fd, PeerAddress{caller_address, 0});
}

void HttpServer::limit_connections(size_t n) { impl_->connection_limit = std::max<size_t>(n, 1); }

void HttpServer::set_caller_shares(const CallerShares& shares) {
  impl_->shares = shares;
  impl_->limits = std::make_unique<CallerLimits>(MAX_OPEN_CONNECTIONS, MAX_HANDLER_THREADS, shares);
}

void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  asio::post(impl_->io, [s = impl_.get()] { s->shut_down_reader(); });
}

bool HttpServer::running() const { return impl_->serving.load(); }

void stop_listening(int fd) {
  int listening = 0;
  socklen_t len = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening) ::shutdown(fd, SHUT_RDWR);
}

int bind_listen_socket(const std::string& host, int port, int backlog, int& err) {
  err = 0;
  addrinfo hints{};
  hints.ai_family = host.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string port_text = std::to_string(port);
  sockaddr_storage addr{};
  socklen_t addr_len = 0;
  if (getaddrinfo(host.c_str(), port_text.c_str(), &hints, &res) == 0 && res) {
    std::memcpy(&addr, res->ai_addr, res->ai_addrlen);
    addr_len = res->ai_addrlen;
    freeaddrinfo(res);
  } else {
    if (res) freeaddrinfo(res);
    err = EADDRNOTAVAIL;
    return -1;
  }
  int fd = ::socket(hints.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // Exclusive use: no SO_REUSEPORT. SO_REUSEADDR only lets us rebind over TIME_WAIT leftovers of
  // our own earlier run; Linux still refuses a port that another socket listens on.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // "::" takes IPv4 callers too (as ::ffff:a.b.c.d), whatever the system's default.
  int zero = 0;
  if (hints.ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(fd, backlog) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tollmark::web
