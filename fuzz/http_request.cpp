// Raw bytes of one client connection through the transport: request lines, headers, bodies
// (declared, chunked, short), multipart uploads and pipelined requests, answered by a small route
// table. An input that begins with "@" names the caller's address up to its first line end (else the
// caller is this PC). Nothing crashes; a caller the server cannot name is closed unread (no byte
// answered); every answer is an HTTP reply; a form never reaches a route that takes none (it is
// answered from its head); and every upload's temporary file is gone once its request ends.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "fuzz_support.hpp"
#include "core/router.hpp"
#include "web/lan_access.hpp"
#include "web/multipart_reader.hpp"
#include "web/server.hpp"

namespace {

using namespace tollmark;

// A route that takes no form never sees one (a head that names a form but declares no body brings
// none: there is nothing to read).
void no_form(const core::Request& req) {
  const bool form = web::form_data_boundary(req.header("Content-Type")).has_value();
  fuzz::require(!(form && !req.body.empty()) && req.files.empty() && req.form.empty(),
                "a form to a route that takes none is answered unread");
}

core::Router make_router() {
  core::Router r;
  r.add({"GET"}, "/api/ping", "ping", [](core::Request& req) {
    no_form(req);
    return core::Response::json(Json{{"ok", true}});
  });
  r.add({"PUT", "POST"}, "/api/json", "json", [](core::Request& req) {
    no_form(req);
    auto body = req.json();
    if (!body) throw core::HttpError(400, "bad json");
    return core::Response::json(Json{{"size", body->size()}});
  });
  r.add({"POST"}, "/api/upload", "upload", [](core::Request& req) {
    Json files = Json::array();
    for (const auto& f : req.files) files.push_back(Json{{"name", f.filename}, {"size", f.size}});
    return core::Response::json(Json{{"files", files}, {"fields", req.form.size()}});
  });
  r.set_takes_form("upload");
  r.add({"GET"}, "/go", "go", [](core::Request& req) {
    return core::Response::redirect(core::local_redirect_target(req.query_arg("next")), 302);
  });
  r.add({"GET"}, "/files/<path:name>", "files", [](core::Request& req) {
    no_form(req);
    return core::Response::text(req.param("name"));
  });
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ignored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
  static const core::Router router = make_router();
  static const auto temp = fuzz::scratch_dir() / "_temp";
  static web::HttpServer server(router, *platform::local_file_system(), temp);

  std::string caller = "127.0.0.1";
  if (size > 0 && data[0] == '@') {
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min<size_t>(size, 80)));
    const size_t line = end ? static_cast<size_t>(end - data) : std::min<size_t>(size, 80);
    caller.assign(reinterpret_cast<const char*>(data) + 1, line - 1);
    const size_t skip = std::min(size, line + 1);
    data += skip;
    size -= skip;
  }

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  // The client writes everything and ends; a second thread reads the answers meanwhile, so that
  // neither side waits on a full socket buffer.
  std::string answered;
  std::thread client([fd = fds[1], data, size, &answered] {
    size_t off = 0;
    while (off < size) {
      ssize_t n = ::send(fd, data + off, size - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answered.append(buf, static_cast<size_t>(n));
    ::close(fd);
  });
  server.serve_connection(fds[0], caller);
  client.join();

  if (!web::caller_ip(caller)) fuzz::require(answered.empty(), "a caller the server cannot name is closed unread");
  fuzz::require(answered.empty() || answered.starts_with("HTTP/1."), "every answer is an HTTP reply");

  std::error_code ec;
  fuzz::require(!std::filesystem::exists(temp, ec) || std::filesystem::is_empty(temp, ec),
                "no upload stays behind its request");
  return 0;
}
