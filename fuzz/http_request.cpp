// Raw bytes of one client connection through the transport: request lines, headers, bodies
// (declared, chunked, short), multipart uploads and pipelined requests, answered by a small route
// table. Nothing crashes, and every upload's temporary file is gone once its request ends.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "fuzz_support.hpp"
#include "core/router.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;

web::Router make_router() {
  web::Router r;
  r.add({"GET"}, "/api/ping", "ping", [](web::Request&) { return web::Response::json(Json{{"ok", true}}); });
  r.add({"PUT", "POST"}, "/api/json", "json", [](web::Request& req) {
    auto body = req.json();
    if (!body) throw web::HttpError(400, "bad json");
    return web::Response::json(Json{{"size", body->size()}});
  });
  r.add({"POST"}, "/api/upload", "upload", [](web::Request& req) {
    Json files = Json::array();
    for (const auto& f : req.files) files.push_back(Json{{"name", f.filename}, {"size", f.size}});
    return web::Response::json(Json{{"files", files}, {"fields", req.form.size()}});
  });
  r.set_takes_form("upload");
  r.add({"GET"}, "/go", "go", [](web::Request& req) {
    return web::Response::redirect(web::local_redirect_target(req.query_arg("next")), 302);
  });
  r.add({"GET"}, "/files/<path:name>", "files", [](web::Request& req) { return web::Response::text(req.param("name")); });
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
  static const web::Router router = make_router();
  static const auto temp = fuzz::scratch_dir() / "_temp";
  static web::HttpServer server(router, *platform::local_file_system(), temp);

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The client writes everything and ends; a second thread reads the answers meanwhile, so that
  // neither side waits on a full socket buffer.
  std::thread client([fd = fds[1], data, size] {
    size_t off = 0;
    while (off < size) {
      ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[65536];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    ::close(fd);
  });
  server.serve_connection(fds[0], "127.0.0.1");
  client.join();

  std::error_code ec;
  fuzz::require(!std::filesystem::exists(temp, ec) || std::filesystem::is_empty(temp, ec),
                "no upload stays behind its request");
  return 0;
}
