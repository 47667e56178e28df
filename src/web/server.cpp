#include "web/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <fstream>
#include <memory>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "util/ids.hpp"
#include "web/lan_access.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/connection_threads.hpp"
#include "web/http_connection.hpp"

namespace tollmark::web {
namespace {

// Hands httplib a queue that the server keeps owning, so that stop() can reach it safely.
class SharedQueue : public httplib::TaskQueue {
 public:
  explicit SharedQueue(std::shared_ptr<ConnectionThreads> q) : q_(std::move(q)) {}
  void enqueue(std::function<void()> fn) override { q_->enqueue(std::move(fn)); }
  void shutdown() override { q_->shutdown(); }

 private:
  std::shared_ptr<ConnectionThreads> q_;
};

// What the transport knows of the request being served on this thread's connection.
struct ServingState {
  HttpConnection* conn = nullptr;
  httplib::Request* head = nullptr;  // the library's request, once its head is read
  int refused = 0;                   // status decided from the head alone, 0 when none
  uint64_t memory_cap = MAX_MEMORY_BODY_BYTES;  // cap of an in-memory body (the route's own, if any)
  bool routed = false;               // our handler has taken the request
};
thread_local ServingState* t_serving = nullptr;

// The library's server on a socket bound elsewhere, with our own connection loop around the
// library's request handling: one read buffer per connection (pipelined requests are answered in
// order), up to KEEP_ALIVE_MAX_REQUESTS requests per connection, and a hook on every request head.
class AdoptingServer : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
  std::function<void(httplib::Request&, ServingState&)> on_head;

  void serve_accepted(int fd) {
    const std::atomic<int> open{0};
    serve_loop(fd, open);
  }

 private:
  bool process_and_close_socket(int fd) override {
    serve_loop(fd, svr_sock_);
    return true;
  }

  void serve_loop(int fd, const std::atomic<int>& listening) {
    HttpConnection conn(fd, read_timeout_sec_, write_timeout_sec_);
    size_t left = keep_alive_max_count_;
    while (left > 0 && conn.wait_for_request(listening, keep_alive_timeout_sec_)) {
      ServingState state;
      state.conn = &conn;
      t_serving = &state;
      bool closed = false;
      const bool ok = process_request(conn, left == 1, closed, [&](httplib::Request& req) {
        state.head = &req;
        if (on_head) on_head(req, state);
      });
      t_serving = nullptr;
      if (!ok || closed || !state.routed) break;
      --left;
    }
    conn.close();
  }
};

// The answer to this request is the connection's last: it says so, and the loop ends after it.
void close_after_answer(ServingState& state) {
  state.conn->close_after_answer();
  if (state.head) {
    state.head->headers.erase("Connection");
    state.head->headers.emplace("Connection", "close");
  }
}

// The declared body length: the number, nullopt without the header, -1 when it is not a plain
// decimal number or when several headers disagree.
std::optional<int64_t> declared_length(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  for (size_t i = 1; i < req.get_header_value_count("Content-Length"); ++i)
    if (req.get_header_value("Content-Length", i) != text) return -1;
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

std::string sanitize_upload_name(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back((c == '/' || c == '\\' || c == '\0') ? '_' : c);
  return out;
}

}  // namespace

struct HttpServer::Impl {
  const Router& router;
  std::filesystem::path temp_dir;
  AdoptingServer server;
  std::shared_ptr<ConnectionThreads> connections = std::make_shared<ConnectionThreads>();
  std::atomic<bool> adopted{false};

  Impl(const Router& r, std::filesystem::path t) : router(r), temp_dir(std::move(t)) {}

  void fill_request(const httplib::Request& hreq, Request& req) {
    req.method = hreq.method;
    req.path = hreq.path;
    auto q = hreq.target.find('?');
    req.query_string = q == std::string::npos ? "" : hreq.target.substr(q + 1);
    req.query = parse_query(req.query_string);
    for (auto& [k, v] : hreq.headers) req.headers.emplace(k, v);
    req.remote_addr = net::plain_address(hreq.remote_addr);
    req.remote_port = hreq.remote_port;
    req.local_addr = hreq.local_addr;
  }

  void write_response(const Request& req, Response& res, httplib::Response& hres) {
    hres.status = res.status;
    for (auto& [k, v] : res.headers) {
      if (util::iequals(k, "Content-Type") || util::iequals(k, "Content-Length")) continue;
      hres.headers.emplace(k, v);
    }
    for (auto& c : res.cookies) {
      std::string v = c.name + "=" + c.value + "; Path=" + c.path;
      if (c.max_age >= 0) v += "; Max-Age=" + std::to_string(c.max_age);
      if (c.http_only) v += "; HttpOnly";
      if (c.secure) v += "; Secure";
      if (!c.same_site.empty()) v += "; SameSite=" + c.same_site;
      hres.headers.emplace("Set-Cookie", v);
    }
    std::string ct = res.header("Content-Type");
    if (!res.file.empty()) {
      auto data = std::make_shared<std::ifstream>(res.file, std::ios::binary);
      std::error_code ec;
      auto size = std::filesystem::file_size(res.file, ec);
      if (!*data || ec) {
        hres.status = 404;
        hres.set_content("Not Found", "text/plain");
        return;
      }
      if (req.method == "HEAD") {
        hres.set_header("Content-Length", std::to_string(size));
        hres.set_content("", ct.c_str());
        return;
      }
      hres.set_content_provider(
          size, ct.empty() ? "application/octet-stream" : ct,
          [data](size_t offset, size_t length, httplib::DataSink& sink) {
            data->seekg(static_cast<std::streamoff>(offset));
            std::vector<char> buf(std::min<size_t>(length, 262144));
            data->read(buf.data(), static_cast<std::streamsize>(buf.size()));
            auto got = data->gcount();
            if (got <= 0) return false;
            sink.write(buf.data(), static_cast<size_t>(got));
            return true;
          });
      return;
    }
    if (res.stream) {
      if (req.method == "HEAD") {
        hres.set_content("", ct.c_str());
        return;
      }
      auto stream = std::move(res.stream);
      hres.set_chunked_content_provider(ct.empty() ? "application/octet-stream" : ct,
                                        [stream](size_t, httplib::DataSink& sink) {
                                          std::string chunk;
                                          bool more = false;
                                          try {
                                            more = stream(chunk);
                                          } catch (const std::exception& e) {
                                            log::error(std::string("Streamed reply failed: ") + e.what());
                                            return false;
                                          }
                                          if (!chunk.empty() && !sink.write(chunk.data(), chunk.size())) return false;
                                          if (!more) sink.done();
                                          return true;
                                        });
      return;
    }
    // What set_content does, with the body moved rather than copied (the library takes a copy).
    hres.body = std::move(res.body);
    hres.headers.erase("Content-Type");
    hres.set_header("Content-Type", ct.empty() ? "text/plain" : ct);
  }

  // Reads the body: multipart parts stream to temp files, everything else into memory. The
  // connection stops reading at the body's cap. Returns 0 on success or the HTTP status to answer:
  // 413 past the cap, 400 for a body that ends early or does not parse, 500 when a part cannot be
  // stored.
  int read_body(const httplib::Request& hreq, const httplib::ContentReader& reader, Request& req) {
    auto over_cap = [] { return t_serving && t_serving->conn->body_over_cap(); };
    if (hreq.is_multipart_form_data()) {
      std::error_code ec;
      std::filesystem::create_directories(temp_dir, ec);
      UploadedFile* current = nullptr;
      std::string current_field;
      std::string field_text;
      bool is_file = false;
      std::ofstream out;
      int failed = 0;
      size_t parts = 0;
      auto finish_part = [&] {
        if (is_file && current) {
          out.close();
        } else if (!current_field.empty()) {
          req.form[current_field] = field_text;
        }
        current = nullptr;
        current_field.clear();
        field_text.clear();
        is_file = false;
      };
      bool ok = reader(
          [&](const httplib::MultipartFormData& part) {
            finish_part();
            if (++parts > MAX_FORM_PARTS) {
              failed = 413;
              return false;
            }
            current_field = part.name;
            if (!part.filename.empty()) {
              is_file = true;
              UploadedFile f;
              f.field = part.name;
              f.filename = sanitize_upload_name(part.filename);
              f.content_type = part.content_type;
              f.temp_path = temp_dir / ("upload-" + util::new_hex12() + ".part");
              req.files.push_back(f);
              current = &req.files.back();
              out.open(current->temp_path, std::ios::binary | std::ios::trunc);
              if (!out) failed = 500;
            }
            return !failed;
          },
          [&](const char* data, size_t len) {
            if (is_file && current) {
              out.write(data, static_cast<std::streamsize>(len));
              current->size += len;
              if (!out) failed = 500;
            } else {
              if (field_text.size() + len > MAX_MEMORY_BODY_BYTES) {
                failed = 413;
                return false;
              }
              field_text.append(data, len);
            }
            return !failed;
          });
      finish_part();
      if (over_cap()) return 413;
      if (failed) return failed;
      if (!ok) return 400;
      return 0;
    }
    bool too_big = false;
    const bool ok = reader([&](const char* data, size_t len) {
      if (req.body.size() + len > (t_serving ? t_serving->memory_cap : MAX_MEMORY_BODY_BYTES)) {
        too_big = true;
        return false;
      }
      req.body.append(data, len);
      return true;
    });
    if (too_big || over_cap()) return 413;
    return ok ? 0 : 400;
  }

  // The JSON error (or error page) for a request refused by the transport, with the usual headers.
  void answer_refusal(const httplib::Request& hreq, httplib::Response& hres, int status) {
    Request req;
    fill_request(hreq, req);
    Response res = router.answer_refusal(req, status);
    write_response(req, res, hres);
  }

  // Every request head, before routing: the body's cap, and a refusal decided from the headers
  // alone (a declared length above the cap, or one that is not a number). A refused request is
  // answered at once, without reading its body, and ends the connection.
  void on_head(httplib::Request& hreq, ServingState& state) {
    if (auto m = router.match(hreq.method, hreq.path); m.route && m.route->body_limit)
      state.memory_cap = m.route->body_limit;
    const uint64_t cap = hreq.is_multipart_form_data() ? MAX_CONTENT_LENGTH_BYTES : state.memory_cap;
    state.conn->begin_body(cap);
    const bool chunked = util::iequals(hreq.get_header_value("Transfer-Encoding"), "chunked");
    if (auto length = declared_length(hreq); length && !chunked) {
      if (*length < 0) state.refused = 400;
      else if (static_cast<uint64_t>(*length) > cap) state.refused = 413;
    }
    if (state.refused) close_after_answer(state);
  }

  void handle(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    if (t_serving) t_serving->routed = true;
    Request req;
    fill_request(hreq, req);
    Response res;
    int status = 0;
    if (reader) status = read_body(hreq, *reader, req);
    else req.body = hreq.body;
    if (status) {
      // The rest of a refused body is never read: the connection ends after this answer. The
      // answer still passes the after-hooks so that it carries the usual headers.
      if (t_serving) close_after_answer(*t_serving);
      res = router.answer_refusal(req, status);
    } else {
      res = router.dispatch(req);
    }
    write_response(req, res, hres);
  }
};

HttpServer::HttpServer(const Router& router, std::filesystem::path temp_dir)
    : impl_(std::make_unique<Impl>(router, std::move(temp_dir))) {
  auto& s = impl_->server;
  s.new_task_queue = [q = impl_->connections] { return new SharedQueue(q); };
  s.set_payload_max_length(MAX_CONTENT_LENGTH_BYTES);
  s.set_keep_alive_max_count(KEEP_ALIVE_MAX_REQUESTS);
  s.set_socket_options([](int) {});
  s.on_head = [this](httplib::Request& rq, ServingState& state) { impl_->on_head(rq, state); };
  auto refused = [] { return t_serving ? t_serving->refused : 0; };
  s.set_pre_routing_handler([this, refused](const httplib::Request& rq, httplib::Response& rs) {
    if (!refused()) return httplib::Server::HandlerResponse::Unhandled;
    impl_->answer_refusal(rq, rs, refused());
    return httplib::Server::HandlerResponse::Handled;
  });
  // "Expect: 100-continue" asks before sending the body: a refused body is never asked for.
  s.set_expect_100_continue_handler([this, refused](const httplib::Request& rq, httplib::Response& rs) {
    if (!refused()) return 100;
    impl_->answer_refusal(rq, rs, refused());
    return refused();
  });
  auto plain = [this](const httplib::Request& rq, httplib::Response& rs) { impl_->handle(rq, rs, nullptr); };
  auto with_reader = [this](const httplib::Request& rq, httplib::Response& rs, const httplib::ContentReader& rd) {
    impl_->handle(rq, rs, &rd);
  };
  s.Get(".*", plain);
  s.Options(".*", plain);
  s.Post(".*", with_reader);
  s.Put(".*", with_reader);
  s.Patch(".*", with_reader);
  s.Delete(".*", with_reader);
  // Answers the library gives itself (a malformed request line or header, a body of a GET that
  // goes past its cap) end the connection, since the rest of its bytes cannot be trusted.
  s.set_error_handler([this](const httplib::Request& rq, httplib::Response& rs) {
    if (t_serving && !t_serving->routed) {
      if (t_serving->conn->body_over_cap()) {
        impl_->answer_refusal(rq, rs, 413);
        rs.status = 413;
      }
      close_after_answer(*t_serving);
    }
    // A reply of our own keeps its body as it is (the host gate's 421 goes out empty); the
    // transport's own error replies get their status text.
    const bool ours = t_serving && t_serving->routed;
    if (rs.body.empty() && !ours) rs.set_content(status_text(rs.status), "text/plain");
  });
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::adopt_socket(int fd) {
  impl_->server.adopt(fd);
  impl_->adopted = true;
}

bool HttpServer::serve() {
  if (!impl_->adopted) return false;
  return impl_->server.listen_after_bind();
}

void HttpServer::serve_connection(int fd) { impl_->server.serve_accepted(fd); }

void HttpServer::stop() {
  if (!impl_) return;
  impl_->connections->stop_waiting();
  if (impl_->server.is_running()) impl_->server.stop();
}

bool HttpServer::running() const { return impl_->server.is_running(); }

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
