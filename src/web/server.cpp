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

#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/connection_threads.hpp"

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

class AdoptingServer : public httplib::Server {
 public:
  void adopt(int fd) { svr_sock_ = fd; }
};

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
    req.remote_addr = hreq.remote_addr;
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
    hres.set_content(std::move(res.body), ct.empty() ? "text/plain" : ct.c_str());
  }

  // Reads the body: multipart parts stream to temp files, everything else into memory (capped).
  // Returns 0 on success or the HTTP status to answer.
  int read_body(const httplib::Request& hreq, const httplib::ContentReader& reader, Request& req) {
    if (hreq.is_multipart_form_data()) {
      std::error_code ec;
      std::filesystem::create_directories(temp_dir, ec);
      UploadedFile* current = nullptr;
      std::string current_field;
      std::string field_text;
      bool is_file = false;
      std::ofstream out;
      bool failed = false;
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
              failed = true;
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
              if (!out) failed = true;
            }
            return !failed;
          },
          [&](const char* data, size_t len) {
            if (is_file && current) {
              out.write(data, static_cast<std::streamsize>(len));
              current->size += len;
              if (!out) failed = true;
            } else {
              if (field_text.size() + len > MAX_MEMORY_BODY_BYTES) {
                failed = true;
                return false;
              }
              field_text.append(data, len);
            }
            return !failed;
          });
      finish_part();
      if (failed) return 413;
      if (!ok) return 400;
      return 0;
    }
    bool too_big = false;
    reader([&](const char* data, size_t len) {
      if (req.body.size() + len > MAX_MEMORY_BODY_BYTES) {
        too_big = true;
        return false;
      }
      req.body.append(data, len);
      return true;
    });
    return too_big ? 413 : 0;
  }

  void handle(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    Request req;
    fill_request(hreq, req);
    Response res;
    int status = 0;
    if (reader) status = read_body(hreq, *reader, req);
    else req.body = hreq.body;
    if (status) {
      // A refused body still passes the after-hooks so that it carries the usual headers.
      res = router.answer_error(req, HttpError(status, status == 413 ? "Request Entity Too Large" : "Bad Request"));
      res.set_header("Connection", "close");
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
  s.set_socket_options([](int) {});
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
  s.set_error_handler([](const httplib::Request&, httplib::Response& rs) {
    if (rs.body.empty()) rs.set_content(status_text(rs.status), "text/plain");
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
