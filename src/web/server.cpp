#include "web/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "util/log.hpp"
#include "util/text.hpp"
#include "web/connection_threads.hpp"
#include "web/http_connection.hpp"
#include "web/lan_access.hpp"
#include "web/multipart_reader.hpp"
#include "web/reply_writer.hpp"
#include "web/request_parser.hpp"

namespace tollmark::web {
namespace {

constexpr int ACCEPT_POLL_MS = 100;
constexpr size_t BODY_READ_BYTES = 1u << 20;  // one read of a body at most  // how often the accept loop looks whether the server stops
// A small url-encoded form whose sender a gate refused is still read: the remote access page posts
// its code that way, and the gate looks for it in the body.
constexpr uint64_t MAX_GATE_FORM_BYTES = 65536;
constexpr const char* SERVED_METHODS_TEXT = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

// How a request ended for its connection.
struct Outcome {
  bool keep_alive = false;
  bool drain = false;  // the body was left unread: read and drop what still comes before closing
};

bool may_bring_gate_code(const Request& req, const RequestParser& parser) {
  auto length = parser.declared_length();
  return req.method == "POST" && length && *length <= MAX_GATE_FORM_BYTES &&
         util::to_lower(req.header("Content-Type")).find("application/x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

struct HttpServer::Impl {
  const Router& router;
  std::filesystem::path temp_dir;
  ConnectionThreads connections;
  std::atomic<int> listen_fd{-1};
  std::atomic<bool> stopping{false};
  std::atomic<bool> serving{false};

  Impl(const Router& r, std::filesystem::path t, ConnectionThreads::ThreadStarter start)
      : router(r), temp_dir(std::move(t)), connections(MAX_CONNECTIONS, std::move(start)) {}

  ReplyContext context_of(const Request& req, int version, bool keep_alive) {
    ReplyContext ctx;
    ctx.method = req.method;
    ctx.range = req.header("Range");
    ctx.has_if_range = req.has_header("If-Range");
    ctx.version = version;
    ctx.keep_alive = keep_alive;
    return ctx;
  }

  // Answers a request the transport refuses (its head or body), with the usual headers, and ends
  // the connection.
  Outcome refuse(HttpConnection& conn, Request& req, int version, int status, bool body_unread) {
    std::string key = FormUpload::error_key(status);
    const std::string code = key.empty() ? "" : key.substr(4);  // "err_upload_disk_full" gives "upload_disk_full"
    // A body above its cap gets the route's own answer where it has one.
    Response res = key.empty() ? router.answer_refusal(req, status) : router.answer_error(req, HttpError(status, key, code));
    if (req.method.empty()) req.method = "GET";
    send_reply(conn, res, context_of(req, version, false));
    return {false, body_unread};
  }

  // Reads the body into the request: multipart forms through FormUpload, anything else into
  // Request::body. Returns 0, or the status that refuses it.
  int read_body(HttpConnection& conn, RequestParser& parser, Request& req, uint64_t cap) {
    std::optional<FormUpload> form;
    std::optional<MultipartReader> multipart;
    if (auto boundary = form_data_boundary(req.header("Content-Type"))) {
      form.emplace(req, temp_dir);
      multipart.emplace(*boundary, *form);
      parser.begin_body(cap, [&](std::string_view data) { return multipart->feed(data); });
    } else {
      parser.begin_body(cap, [&](std::string_view data) {
        req.body.append(data.data(), data.size());
        return 0;
      });
    }
    int status = 0;
    bool need_more = conn.unread().empty();
    while (!parser.is_done()) {
      if (need_more && !conn.read_more(BODY_READ_TIMEOUT_MS, BODY_READ_BYTES)) return 400;  // the body ended early
      const size_t n = parser.feed_body(conn.unread(), status, need_more);
      conn.consume(n);
      if (status) return status;
      if (n == 0 || conn.unread().empty()) need_more = true;
    }
    if (multipart) return multipart->finish();
    return 0;
  }

  Outcome serve_request(HttpConnection& conn, bool last) {
    size_t head_size = 0;
    const auto head = conn.read_head(MAX_HEAD_BYTES, HttpConnection::Clock::now() + std::chrono::milliseconds(HEAD_DEADLINE_MS),
                                     head_size);
    if (head == HttpConnection::Head::TimedOut || head == HttpConnection::Head::Closed) return {};
    Request req;
    req.remote_addr = net::plain_address(conn.remote_ip());
    req.remote_port = conn.remote_port();
    req.local_addr = conn.local_ip();
    if (head == HttpConnection::Head::TooLarge) return refuse(conn, req, 11, 431, true);

    RequestParser parser(req);
    const bool parsed = parser.parse_head(conn.unread().substr(0, head_size));
    conn.consume(head_size);
    if (!parsed) return refuse(conn, req, parser.version(), parser.refusal(), true);
    const int version = parser.version();
    bool keep_alive = parser.keep_alive() && !last;

    if (parser.asterisk_target()) {
      // "OPTIONS *" asks about the server as a whole.
      const int status = parser.has_body() ? read_body(conn, parser, req, MAX_MEMORY_BODY_BYTES) : 0;
      if (status) return refuse(conn, req, version, status, true);
      Response res = Response::empty(204);
      res.set_header("Allow", SERVED_METHODS_TEXT);
      return {send_reply(conn, res, context_of(req, version, keep_alive))};
    }

    // The gates decide on the head alone.
    bool admitted = true;
    if (auto refusal = router.admit(req)) {
      if (!parser.has_body()) return {send_reply(conn, *refusal, context_of(req, version, keep_alive))};
      if (!may_bring_gate_code(req, parser)) {
        send_reply(conn, *refusal, context_of(req, version, false));
        return {false, true};
      }
      admitted = false;
    }

    if (parser.has_body()) {
      const bool form = form_data_boundary(req.header("Content-Type")).has_value();
      uint64_t cap = form ? MAX_CONTENT_LENGTH_BYTES : MAX_MEMORY_BODY_BYTES;
      if (!form)
        if (auto m = router.match(req.method, req.path); m.route && m.route->body_limit) cap = m.route->body_limit;
      if (auto length = parser.declared_length(); length && *length > cap) return refuse(conn, req, version, 413, true);
      if (parser.expects_continue() && !conn.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return {};
      if (const int status = read_body(conn, parser, req, cap)) {
        for (const auto& f : req.files) {
          std::error_code ec;
          std::filesystem::remove(f.temp_path, ec);
        }
        req.files.clear();
        return refuse(conn, req, version, status, true);
      }
    }

    Response res = admitted ? router.dispatch_admitted(req) : router.dispatch(req);
    // Uploaded parts the handler left in _temp go before the reply, so that a client holding its
    // answer never finds them there.
    for (auto& f : req.files) {
      if (f.temp_path.empty() || f.temp_path == res.file) continue;
      std::error_code ec;
      std::filesystem::remove(f.temp_path, ec);
      f.temp_path.clear();
    }
    return {send_reply(conn, res, context_of(req, version, keep_alive))};
  }

  void serve_connection(int fd) {
    HttpConnection conn(fd);
    for (size_t served = 0; served < KEEP_ALIVE_MAX_REQUESTS; ++served) {
      if (!conn.wait_for_request(stopping, KEEP_ALIVE_IDLE_MS)) break;
      const Outcome outcome = serve_request(conn, served + 1 == KEEP_ALIVE_MAX_REQUESTS);
      if (!outcome.keep_alive) {
        conn.close(outcome.drain);
        return;
      }
    }
    conn.close(false);
  }

  // A connection that gets no thread of its own: it is told the server is busy, and closed.
  void answer_unavailable(int fd) {
    HttpConnection conn(fd);
    Request req;
    req.method = "GET";
    req.remote_addr = net::plain_address(conn.remote_ip());
    Response res = router.answer_error(req, HttpError(503, status_text(503)));
    send_reply(conn, res, context_of(req, 11, false));
    conn.close(true);
  }
};

HttpServer::HttpServer(const Router& router, std::filesystem::path temp_dir,
                       std::function<std::thread(std::function<void()>)> start_thread)
    : impl_(std::make_unique<Impl>(router, std::move(temp_dir), std::move(start_thread))) {}

HttpServer::~HttpServer() {
  stop();
  impl_->connections.shutdown();
  if (int fd = impl_->listen_fd.exchange(-1); fd >= 0) ::close(fd);
}

void HttpServer::adopt_socket(int fd) { impl_->listen_fd = fd; }

bool HttpServer::serve() {
  const int fd = impl_->listen_fd.load();
  if (fd < 0 || impl_->stopping) return false;
  impl_->serving = true;
  while (!impl_->stopping) {
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, ACCEPT_POLL_MS);
    if (n <= 0) continue;
    const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      // Out of descriptors: give the open connections a moment to end.
      if (errno == EMFILE || errno == ENFILE) std::this_thread::sleep_for(std::chrono::milliseconds(ACCEPT_POLL_MS));
      continue;
    }
    if (impl_->stopping) {
      ::close(conn);
      break;
    }
    if (!impl_->connections.enqueue([this, conn] { impl_->serve_connection(conn); })) {
      log::error("No thread could be started for a connection; it was answered 503");
      impl_->answer_unavailable(conn);
    }
  }
  if (int open = impl_->listen_fd.exchange(-1); open >= 0) ::close(open);
  impl_->connections.shutdown();
  impl_->serving = false;
  return true;
}

void HttpServer::serve_connection(int fd) { impl_->serve_connection(fd); }

void HttpServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  impl_->connections.stop_waiting();
}

bool HttpServer::running() const { return impl_->serving.load(); }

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
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addr_len) != 0 || ::listen(fd, backlog) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tollmark::web
