// Raw bytes of one client connection through the transport: request lines, headers, bodies
// (declared, chunked, short), multipart uploads and pipelined requests, answered by a small route
// table. An input that begins with "%" and a digit picks the room callers find (the server's own;
// a small memory budget; a small disk share for forms; a disk with little more free than the
// margin a LAN form leaves), up to its first line end; then one that begins with "@" names the
// caller's address up to its first line end (else the caller is this PC). Nothing crashes; a
// caller the server cannot name is closed unread (no byte answered); every answer is an HTTP reply;
// a form never reaches a route that takes none (it is answered from its head); a LAN caller's form
// reaches its route only within the caller's share and the disk's margin, and this PC's is never
// refused for the margin; and every upload's temporary file is gone once its request ends.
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

// The rooms an input may pick: the server's own, then small ones, so that a few small parts use
// them up.
enum Room { OWN, SMALL_MEMORY, SMALL_FILES, LITTLE_FREE, ROOMS };
constexpr uint64_t SMALL_MEMORY_SHARE = 16384;                             // memory one LAN device holds
constexpr uint64_t SMALL_FILES_SHARE = 2 * web::FORM_FILE_PART_DISK_BYTES;  // form files one LAN device holds
constexpr uint64_t FREE_BEYOND_MARGIN = 16384;                             // what the little free disk has past the margin

web::CallerShares shares_of(Room room) {
  web::CallerShares s;
  s.wait_ms = 0;  // no room comes while one connection is served
  if (room == SMALL_MEMORY) {
    s.bodies_total = 4 * SMALL_MEMORY_SHARE;
    s.bodies_per_address = SMALL_MEMORY_SHARE;
    s.bodies_kept_for_this_pc = SMALL_MEMORY_SHARE;
  }
  if (room == SMALL_FILES) s.files_per_address = s.files_lan = SMALL_FILES_SHARE;
  return s;
}

// A disk that tells little more free than the margin a LAN form leaves.
struct LittleFree : platform::FileSystemWrapper {
  LittleFree() : FileSystemWrapper(platform::local_file_system()) {}
  std::error_code free_space(const std::filesystem::path&, platform::SpaceInfo& space) override {
    space.free = space.available = web::FORM_FILES_DISK_MARGIN_BYTES + web::FORM_FILES_KEPT_FOR_THIS_PC_BYTES + FREE_BEYOND_MARGIN;
    space.capacity = 2 * space.free;
    return {};
  }
};

// What reaches the upload route keeps the room it was given: a LAN caller's form within its share
// and the disk's margin.
void within_room(Room room, const core::Request& req) {
  if (web::is_this_pc_socket(req.remote_addr, req.local_addr)) return;
  uint64_t kept = 0;
  for (const auto& [name, value] : req.form) kept += name.size() + value.size();
  if (room == SMALL_MEMORY) fuzz::require(kept <= SMALL_MEMORY_SHARE, "a LAN form's text within the device's memory share");
  if (room == SMALL_FILES)
    fuzz::require(req.files.size() * web::FORM_FILE_PART_DISK_BYTES <= SMALL_FILES_SHARE, "a LAN form's files within the device's share");
  if (room == LITTLE_FREE) fuzz::require(req.files.empty(), "a LAN form's files leave the margin this PC keeps");
}

core::Router make_router(Room room) {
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
  r.add({"POST"}, "/api/upload", "upload", [room](core::Request& req) {
    within_room(room, req);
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
  static const auto temp = fuzz::scratch_dir() / "_temp";
  struct Served {
    core::Router router;
    std::unique_ptr<platform::FileSystem> disk;
    web::HttpServer server;
    explicit Served(Room room)
        : router(make_router(room)),
          disk(room == LITTLE_FREE ? std::make_unique<LittleFree>() : nullptr),
          server(router, disk ? *disk : *platform::local_file_system(), temp) {
      server.set_caller_shares(shares_of(room));
    }
  };
  static Served served[ROOMS] = {Served(OWN), Served(SMALL_MEMORY), Served(SMALL_FILES), Served(LITTLE_FREE)};

  Room room = OWN;
  if (size > 1 && data[0] == '%') {
    room = static_cast<Room>(data[1] % ROOMS);  // from "%0" to "%3"
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, '\n', std::min<size_t>(size, 8)));
    const size_t skip = end ? static_cast<size_t>(end - data) + 1 : 2;
    data += skip;
    size -= skip;
  }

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
  served[room].server.serve_connection(fds[0], caller);
  client.join();

  if (!web::caller_ip(caller)) fuzz::require(answered.empty(), "a caller the server cannot name is closed unread");
  fuzz::require(answered.empty() || answered.starts_with("HTTP/1."), "every answer is an HTTP reply");
  // The margin's refusal is a 413 naming it (a reply may echo the request's own words, such as a
  // file name that spells the key).
  if (web::is_this_pc_socket(caller, ""))
    fuzz::require(!(answered.size() > 12 && answered.compare(9, 3, "413") == 0 && answered.find("upload_disk_margin") != std::string::npos),
                  "this PC's form is never refused for the margin");

  std::error_code ec;
  fuzz::require(!std::filesystem::exists(temp, ec) || std::filesystem::is_empty(temp, ec),
                "no upload stays behind its request");
  return 0;
}
