#include "web/request_pipeline.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "platform/file_reads.hpp"
#include "platform/system.hpp"
#include "util/json.hpp"
#include "util/log.hpp"
#include "util/scope_guard.hpp"
#include "util/text.hpp"
#include "web/form_upload.hpp"
#include "web/lan_access.hpp"
#include "web/multipart_reader.hpp"
#include "web/request_parser.hpp"
#include "web/server.hpp"

namespace tollmark::web {
namespace {

constexpr size_t BODY_READ_BYTES = 1u << 20;  // one read of a body at most
constexpr uint64_t CHUNKED_BODY_FIRST_BYTES = 65536;  // what a body of unknown length reserves first
constexpr uint64_t FORM_FILES_STEP_BYTES = 1u << 20;  // what a form's files count on disk beyond what they hold, at most
constexpr int CONNECTION_GONE = -1;  // read_body's answer when the client went before its body was asked for
// A small url-encoded form whose sender a gate refused is still read: the remote access page posts
// its code that way, and the gate looks for it in the body, which must come whole within the linger.
constexpr uint64_t MAX_GATE_FORM_BYTES = 65536;
constexpr int GATE_FORM_LINGER_MS = LINGER_MS;
constexpr const char* FORM_NOT_TAKEN_KEY = "err_form_not_taken";
// A body past the cap of its route (or of its kind: a form, a body held in memory), with the cap.
constexpr const char* BODY_TOO_LARGE_KEY = "err_body_too_large";
constexpr const char* SERVED_METHODS_TEXT = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

bool may_bring_gate_code(const core::Request& req, const RequestParser& parser) {
  auto length = parser.declared_length();
  return req.method == "POST" && length && *length <= MAX_GATE_FORM_BYTES &&
         util::to_lower(req.header("Content-Type")).find("application/x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

// The bytes of one body counted in the memory budget, and a form's files in the disk budget;
// given back when the request is done (its files are moved or removed by then).
struct RequestPipeline::BodyHold {
  CallerLimits& limits;
  const Caller& caller;
  uint64_t bytes = 0;
  uint64_t buffer = 0;   // the connection's read buffer, counted apart from the body's bytes
  uint64_t disk = 0;     // counted on disk
  uint64_t written = 0;  // of them, written
  const char* refusal_key = nullptr;  // the answer's translation key when a budget refused the body with its own
  uint64_t refusal_max = 0;           // and the limit it names, when one of the form's own refused it
  BodyHold(CallerLimits& l, const Caller& c) : limits(l), caller(c) {}
  ~BodyHold() {
    limits.release_body(caller, bytes + buffer);
    limits.release_disk(caller, disk, disk - written);
  }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // Counts room for `size` bytes, waiting briefly for it; false when the budget has none.
  bool cover(uint64_t size, const std::atomic<bool>& stopping) {
    if (size <= bytes) return true;
    if (!limits.reserve_body(caller, size - bytes, limits.shares().wait_ms, &stopping)) return false;
    bytes = size;
    return true;
  }
  // Counts room for a read buffer of `size` bytes, as cover() does.
  bool cover_buffer(uint64_t size, const std::atomic<bool>& stopping) {
    if (size <= buffer) return true;
    if (!limits.reserve_body(caller, size - buffer, limits.shares().wait_ms, &stopping)) return false;
    buffer = size;
    return true;
  }
  // Counts `more` bytes beside the body's (what the body became once parsed), without waiting.
  bool add(uint64_t more) {
    if (!limits.reserve_body(caller, more, 0)) return false;
    bytes += more;
    return true;
  }
  // Counts room for `size` bytes of files in `dir`, waiting briefly for room in the caller's
  // share: 0, 503 when none came, or 413 (DISK_MARGIN_KEY) when a LAN form would take the free
  // space this PC keeps.
  int cover_disk(platform::FileSystem& files, uint64_t size, const std::filesystem::path& dir, const std::atomic<bool>& stopping) {
    if (size <= disk) return 0;
    std::optional<uint64_t> free = platform::available_bytes(files, dir);
    if (!free) free = platform::available_bytes(files, dir.parent_path());  // the folder is made with the first file
    switch (limits.reserve_disk(caller, size - disk, free, limits.shares().wait_ms, &stopping)) {
      case CallerLimits::DiskRoom::Free: disk = size; return 0;
      case CallerLimits::DiskRoom::Busy: return 503;
      case CallerLimits::DiskRoom::Margin: refusal_key = DISK_MARGIN_KEY; return 413;
    }
    return 503;
  }
  void wrote(uint64_t total) {
    if (total <= written) return;
    limits.disk_written(caller, total - written);
    written = total;
  }
};

namespace {

// What the route builds of a JSON body counts where the body's bytes did, until the request ends.
// A tree that grows step by step is a long reading: at each step the caller is looked at, and once
// it has gone nobody waits for the answer, so the reading ends there (as past the budget).
struct ParsedBodyBudget final : util::JsonBudget {
  RequestPipeline::BodyHold& hold;
  const HttpConnection& conn;
  bool caller_left = false;
  ParsedBodyBudget(RequestPipeline::BodyHold& h, const HttpConnection& c) : hold(h), conn(c) {}
  bool take(uint64_t bytes) override {
    if (caller_left) return false;
    if (bytes >= util::JSON_BUDGET_STEP_BYTES && conn.peer_left()) {
      caller_left = true;
      return false;
    }
    return hold.add(bytes);
  }
};

// A form's room: what it keeps in memory in the memory budget, its files in the disk budget (a
// form of declared length has its whole length counted on disk from the head; beyond that, what
// its files count and one step more, so that a growing form holds little it has not written).
struct FormCount : FormRoom {
  RequestPipeline::BodyHold& hold;
  platform::FileSystem& disk;
  const std::filesystem::path& dir;
  const std::atomic<bool>& stopping;
  FormCount(RequestPipeline::BodyHold& h, platform::FileSystem& f, const std::filesystem::path& d, const std::atomic<bool>& s)
      : hold(h), disk(f), dir(d), stopping(s) {}
  int memory(uint64_t bytes) override { return hold.cover(bytes, stopping) ? 0 : 503; }
  int files(uint64_t bytes) override {
    if (bytes > hold.disk)
      if (const int status = hold.cover_disk(disk, bytes + FORM_FILES_STEP_BYTES, dir, stopping)) return status;
    hold.wrote(bytes);
    return 0;
  }
};

}  // namespace

RequestPipeline::RequestPipeline(const core::Router& router, platform::FileSystem& files, std::filesystem::path temp_dir,
                                 const std::atomic<bool>& stopping)
    : router_(router), files_(files), temp_dir_(std::move(temp_dir)), stopping_(stopping) {}

ReplyContext RequestPipeline::context_of(const core::Request& req, int version, bool keep_alive) {
  ReplyContext ctx;
  ctx.method = req.method;
  ctx.range = req.header("Range");
  ctx.has_if_range = req.has_header("If-Range");
  ctx.version = version;
  ctx.keep_alive = keep_alive;
  ctx.files = &files_;
  return ctx;
}

// Answers a request the transport refuses (its head or body), with the usual headers, and ends
// the connection; `own_key`, when given, is the refusal's own translation key.
RequestPipeline::Outcome RequestPipeline::refuse(HttpConnection& conn, core::Request& req, int version, int status, bool body_unread,
                                                 const char* own_key, uint64_t max) {
  std::string key = own_key ? own_key : FormUpload::error_key(status);
  // A body past its cap is told with the cap, unless its route answers that itself.
  if (key.empty() && status == 413 && max) {
    const core::RouteMatch m = router_.match(req.method, req.path);
    if (!(m.route && m.route->too_large)) key = BODY_TOO_LARGE_KEY;
  }
  const std::string code = key.empty() ? "" : key.substr(4);  // "err_upload_disk_full" gives "upload_disk_full"
  // A body above its cap gets the route's own answer where it has one.
  core::Response res = key.empty() ? router_.answer_refusal(req, status)
                                   : router_.answer_error(req, core::HttpError(status, key, code, max ? Json{{"max", max}} : Json::object()));
  if (status == 503) res.set_header("Retry-After", std::to_string(BUSY_RETRY_AFTER_S));
  if (req.method.empty()) req.method = "GET";
  send_reply(conn, res, context_of(req, version, false));
  return {false, body_unread};
}

// Reads the body into the request: multipart forms through FormUpload, anything else into
// Request::body (or to the route's receiver, when it took the body), counted in the memory budget
// by `hold` (by its declared length, or as it grows when it has none; a form's text as it grows,
// its files on disk by the form's declared length, or as they grow). "100 Continue" is sent once
// the budgets hold what is declared. The body must keep BODY_PACE, and come whole before `deadline`
// when one is given. Returns 0, CONNECTION_GONE, or the status that refuses it.
int RequestPipeline::read_body(HttpConnection& conn, RequestParser& parser, core::Request& req, uint64_t cap, BodyHold& hold,
                               std::optional<HttpConnection::Clock::time_point> deadline) {
  if (auto length = parser.declared_length(); length && *length > cap) return 413;
  std::optional<FormCount> room;
  std::optional<FormUpload> form;
  std::optional<MultipartReader> multipart;
  uint64_t arrived = 0;  // outlives the body's reading, which the parser's callback counts in
  // A stop leaves the file part on its way to the next start's sweep (see drop_spooled).
  util::ScopeGuard leave_on_stop([&] {
    if (form && stopping_.load()) form->leave_current_file();
  });
  if (auto boundary = form_data_boundary(req.header("Content-Type"))) {
    if (auto length = parser.declared_length())
      if (const int status = hold.cover_disk(files_, *length, temp_dir_, stopping_)) return status;
    room.emplace(hold, files_, temp_dir_, stopping_);
    form.emplace(req, files_, temp_dir_, &*room);
    multipart.emplace(*boundary, *form);
    parser.begin_body(cap, [&](std::string_view data) { return multipart->feed(data); });
  } else {
    // A body the route takes as it arrives is counted in the budget all the same, so that it meets
    // the same bounds and refusals as one held here.
    core::BodyReceiver* receiver = req.body_receiver.get();
    if (auto length = parser.declared_length()) {
      if (!hold.cover(*length, stopping_)) return 503;
      if (!receiver) req.body.reserve(static_cast<size_t>(*length));
    }
    const bool declared = parser.declared_length().has_value();
    parser.begin_body(cap, [&, declared, receiver](std::string_view data) {
      const uint64_t need = arrived + data.size();
      if (!declared && need > hold.bytes) {
        if (!hold.cover(std::min<uint64_t>(cap, std::max({need, 2 * hold.bytes, CHUNKED_BODY_FIRST_BYTES})), stopping_)) return 503;
        if (!receiver) req.body.reserve(static_cast<size_t>(hold.bytes));
      }
      arrived = need;
      if (receiver) return receiver->take(data);
      req.body.append(data.data(), data.size());
      return 0;
    });
  }
  // Only a body the budgets hold is asked for.
  if (parser.expects_continue() && !conn.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return CONNECTION_GONE;
  conn.begin_pace(BODY_PACE);
  int status = 0;
  bool need_more = conn.unread().empty();
  while (!parser.is_done()) {
    if (need_more) {
      int gap = BODY_READ_TIMEOUT_MS;
      if (deadline) gap = std::min<int>(gap, static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     *deadline - HttpConnection::Clock::now()).count())));
      // The bytes a read brings stay in the connection's buffer until the parser takes them, and
      // it waits for a whole chunk-size or trailer line: the buffer counts in the budget too.
      if (!hold.cover_buffer(conn.buffer_bytes_after_body_read(BODY_READ_BYTES), stopping_)) return 503;
      switch (conn.read_body_bytes(gap, BODY_READ_BYTES)) {
        case HttpConnection::Read::Ok: break;
        case HttpConnection::Read::Closed: return 400;  // the body ended early
        case HttpConnection::Read::Stopped: return 503;
        case HttpConnection::Read::TimedOut:
        case HttpConnection::Read::TooSlow: return 408;
      }
    }
    const size_t n = parser.feed_body(conn.unread(), status, need_more);
    conn.consume(n);
    if (status && form && form->refusal_key()) {
      hold.refusal_key = form->refusal_key();
      hold.refusal_max = form->refusal_max();
    }
    if (status) return status;
    if (n == 0 || conn.unread().empty()) need_more = true;
  }
  conn.end_pace();
  if (multipart) return multipart->finish();
  return 0;
}

// Serves the next request on the connection. Whatever escapes the pipeline is logged with the
// request's route and ends the connection, answered 500 when none of the reply has gone yet.
RequestPipeline::Outcome RequestPipeline::serve(HttpConnection& conn, CallerLimits& limits, const Caller& caller, bool last) {
  core::Request req;
  // Whatever ends the request once the server stops, its form files stay for the next start.
  util::ScopeGuard left_to_the_sweep([&] {
    if (stopping_.load()) drop_spooled(req, {});
  });
  const uint64_t sent_before = conn.bytes_sent();
  try {
    return serve_in(conn, limits, caller, req, last);
  } catch (const std::exception& e) {
    log::error(std::string("A request failed in the server: ") + e.what() + " (" + req.method + " " + req.path + ")");
  } catch (...) {
    log::error("A request failed in the server: unknown error (" + req.method + " " + req.path + ")");
  }
  if (conn.bytes_sent() == sent_before) {
    core::Response res;
    try {
      res = router_.answer_error(req, core::HttpError(500, core::status_text(500)));
    } catch (...) {
      // What failed may be the answering itself (an after-hook): the plain 500 then.
      res = core::Response::text("Internal Server Error (500). The error was recorded in tollmark.log.", "text/plain; charset=utf-8", 500);
    }
    if (req.method.empty()) req.method = "GET";
    try {
      send_reply(conn, res, context_of(req, 11, false));
    } catch (...) {  // the connection is gone: no one is left to answer, and the error is logged above
    }
  }
  return {false, false};
}

RequestPipeline::Outcome RequestPipeline::serve_in(HttpConnection& conn, CallerLimits& limits, const Caller& caller, core::Request& req,
                                                   bool last) {
  size_t head_size = 0;
  const auto head = conn.read_head(MAX_HEAD_BYTES, HttpConnection::Clock::now() + std::chrono::milliseconds(HEAD_DEADLINE_MS),
                                   head_size);
  if (head == HttpConnection::Head::TimedOut || head == HttpConnection::Head::Closed) return {};
  req.remote_addr = caller.address;
  req.remote_port = conn.remote_port();
  req.local_addr = conn.local_ip();
  if (head == HttpConnection::Head::TooLarge) return refuse(conn, req, 11, 431, true);

  RequestParser parser(req);
  const bool parsed = parser.parse_head(conn.unread().substr(0, head_size));
  conn.consume(head_size);
  if (!parsed) return refuse(conn, req, parser.version(), parser.refusal(), true);
  const int version = parser.version();
  bool keep_alive = parser.keep_alive() && !last;
  BodyHold hold(limits, caller);

  if (parser.asterisk_target()) {
    // "OPTIONS *" asks about the server as a whole and takes no body: one is refused unread.
    if (parser.has_body()) return refuse(conn, req, version, 413, true);
    core::Response res = core::Response::empty(204);
    res.set_header("Allow", SERVED_METHODS_TEXT);
    return {send_reply(conn, res, context_of(req, version, keep_alive))};
  }

  // The gates decide on the head alone.
  bool admitted = true;
  if (auto refusal = router_.admit(req)) {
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
    const core::RouteMatch m = router_.match(req.method, req.path);
    if (form && !(m.route && m.route->takes_form)) {
      // A form goes only to a route that takes one; any other is answered from its head, unread:
      // no such route (404, 405), or one that takes another body (415).
      core::Response res = m.route ? router_.answer_error(req, core::HttpError(415, FORM_NOT_TAKEN_KEY, "form_not_taken"))
                             : router_.dispatch_admitted(req);
      send_reply(conn, res, context_of(req, version, false));
      return {false, true};
    }
    if (m.route && m.route->body_limit) cap = m.route->body_limit;
    if (auto length = parser.declared_length(); length && *length > cap) return refuse(conn, req, version, 413, true, nullptr, cap);
    if (admitted && !form && m.route && m.route->receiver) req.body_receiver = m.route->receiver(req);
    std::optional<HttpConnection::Clock::time_point> deadline;
    if (!admitted) deadline = HttpConnection::Clock::now() + std::chrono::milliseconds(GATE_FORM_LINGER_MS);
    if (const int status = read_body(conn, parser, req, cap, hold, deadline)) {
      if (status == CONNECTION_GONE) return {};
      drop_spooled(req, {});
      req.files.clear();
      return refuse(conn, req, version, status, true, hold.refusal_key, hold.refusal_key || !parser.past_cap() ? hold.refusal_max : cap);
    }
  }

  ParsedBodyBudget parsed_budget(hold, conn);
  core::Response res;
  {
    util::CallerJsonScope as_the_caller(parsed_budget);
    res = admitted ? router_.dispatch_admitted(req) : router_.dispatch(req);
  }
  // Uploaded parts the handler left in _temp go before the reply, so that a client holding its
  // answer never finds them there.
  drop_spooled(req, res.file);
  // A caller that left while its body was read as JSON is not answered: the reading ended when it
  // went, and the route's refusal of the cut tree is no one's.
  if (parsed_budget.caller_left) return {false, false};
  return {send_reply(conn, res, context_of(req, version, keep_alive))};
}

void RequestPipeline::drop_spooled(core::Request& req, const std::filesystem::path& kept) {
  for (auto& f : req.files) {
    if (f.temp_path.empty() || f.temp_path == kept) continue;
    if (!stopping_.load()) drop_spooled_file(files_, f.temp_path);
    f.temp_path.clear();
  }
}


void RequestPipeline::answer_unavailable(HttpConnection& conn) {
  core::Request req;
  req.method = "GET";
  req.remote_addr = web::plain_address(conn.remote_ip());
  core::Response res = router_.answer_error(req, core::HttpError(503, core::status_text(503)));
  res.set_header("Retry-After", std::to_string(BUSY_RETRY_AFTER_S));
  send_reply(conn, res, context_of(req, 11, false));
}

Caller caller_of(const PeerAddress& peer, int fd) {
  Caller c;
  if (!web::caller_ip(peer.ip)) return c;  // unknown: nobody
  c.address = web::plain_address(peer.ip);
  c.this_pc = is_this_pc_socket(c.address, web::plain_address(HttpConnection::local_ip_of(fd)));
  return c;
}

}  // namespace tollmark::web
