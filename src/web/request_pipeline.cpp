#include "web/request_pipeline.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "util/log.hpp"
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
// A small url-encoded form whose sender a gate refused is still read: the remote access page posts
// its code that way, and the gate looks for it in the body, which must come whole within the linger.
constexpr uint64_t MAX_GATE_FORM_BYTES = 65536;
constexpr int GATE_FORM_LINGER_MS = LINGER_MS;
constexpr const char* SERVED_METHODS_TEXT = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

bool may_bring_gate_code(const Request& req, const RequestParser& parser) {
  auto length = parser.declared_length();
  return req.method == "POST" && length && *length <= MAX_GATE_FORM_BYTES &&
         util::to_lower(req.header("Content-Type")).find("application/x-www-form-urlencoded") != std::string::npos;
}

}  // namespace

// The bytes of one body counted in the memory budget; given back when the request is done.
struct RequestPipeline::BodyHold {
  CallerLimits& limits;
  const Caller& caller;
  uint64_t bytes = 0;
  BodyHold(CallerLimits& l, const Caller& c) : limits(l), caller(c) {}
  ~BodyHold() { limits.release_body(caller, bytes); }
  BodyHold(const BodyHold&) = delete;
  BodyHold& operator=(const BodyHold&) = delete;
  // Counts room for `size` bytes, waiting briefly for it; false when the budget has none.
  bool cover(uint64_t size, const std::atomic<bool>& stopping) {
    if (size <= bytes) return true;
    if (!limits.reserve_body(caller, size - bytes, BODY_BUDGET_WAIT_MS, &stopping)) return false;
    bytes = size;
    return true;
  }
};

RequestPipeline::RequestPipeline(const Router& router, std::filesystem::path temp_dir, const std::atomic<bool>& stopping)
    : router_(router), temp_dir_(std::move(temp_dir)), stopping_(stopping) {}

ReplyContext RequestPipeline::context_of(const Request& req, int version, bool keep_alive) {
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
RequestPipeline::Outcome RequestPipeline::refuse(HttpConnection& conn, Request& req, int version, int status, bool body_unread) {
  std::string key = FormUpload::error_key(status);
  const std::string code = key.empty() ? "" : key.substr(4);  // "err_upload_disk_full" gives "upload_disk_full"
  // A body above its cap gets the route's own answer where it has one.
  Response res = key.empty() ? router_.answer_refusal(req, status) : router_.answer_error(req, HttpError(status, key, code));
  if (status == 503) res.set_header("Retry-After", std::to_string(BUSY_RETRY_AFTER_S));
  if (req.method.empty()) req.method = "GET";
  send_reply(conn, res, context_of(req, version, false));
  return {false, body_unread};
}

// Reads the body into the request: multipart forms through FormUpload, anything else into
// Request::body (or to the route's receiver, when it took the body), counted in the memory budget
// by `hold` (by its declared length, or as it grows when it has none). The body must keep BODY_PACE, and come whole before `deadline` when one is
// given. Returns 0, or the status that refuses it.
int RequestPipeline::read_body(HttpConnection& conn, RequestParser& parser, Request& req, uint64_t cap, BodyHold& hold,
                               std::optional<HttpConnection::Clock::time_point> deadline) {
  std::optional<FormUpload> form;
  std::optional<MultipartReader> multipart;
  uint64_t arrived = 0;  // outlives the body's reading, which the parser's callback counts in
  if (auto boundary = form_data_boundary(req.header("Content-Type"))) {
    form.emplace(req, temp_dir_);
    multipart.emplace(*boundary, *form);
    parser.begin_body(cap, [&](std::string_view data) { return multipart->feed(data); });
  } else {
    // A body the route takes as it arrives is counted in the budget all the same, so that it meets
    // the same bounds and refusals as one held here.
    BodyReceiver* receiver = req.body_receiver.get();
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
  conn.begin_pace(BODY_PACE);
  int status = 0;
  bool need_more = conn.unread().empty();
  while (!parser.is_done()) {
    if (need_more) {
      int gap = BODY_READ_TIMEOUT_MS;
      if (deadline) gap = std::min<int>(gap, static_cast<int>(std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                     *deadline - HttpConnection::Clock::now()).count())));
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
  Request req;
  const uint64_t sent_before = conn.bytes_sent();
  try {
    return serve_in(conn, limits, caller, req, last);
  } catch (const std::exception& e) {
    log::error(std::string("A request failed in the server: ") + e.what() + " (" + req.method + " " + req.path + ")");
  } catch (...) {
    log::error("A request failed in the server: unknown error (" + req.method + " " + req.path + ")");
  }
  if (conn.bytes_sent() == sent_before) {
    Response res;
    try {
      res = router_.answer_error(req, HttpError(500, status_text(500)));
    } catch (...) {
      // What failed may be the answering itself (an after-hook): the plain 500 then.
      res = Response::text("Internal Server Error (500). The error was recorded in tollmark.log.", "text/plain; charset=utf-8", 500);
    }
    if (req.method.empty()) req.method = "GET";
    try {
      send_reply(conn, res, context_of(req, 11, false));
    } catch (...) {
    }
  }
  return {false, false};
}

RequestPipeline::Outcome RequestPipeline::serve_in(HttpConnection& conn, CallerLimits& limits, const Caller& caller, Request& req,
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
    // "OPTIONS *" asks about the server as a whole.
    const int status = parser.has_body() ? read_body(conn, parser, req, MAX_MEMORY_BODY_BYTES, hold) : 0;
    if (status) return refuse(conn, req, version, status, true);
    Response res = Response::empty(204);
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
    const Route* route = nullptr;
    if (!form)
      if (auto m = router_.match(req.method, req.path); m.route) {
        route = m.route;
        if (m.route->body_limit) cap = m.route->body_limit;
      }
    if (auto length = parser.declared_length(); length && *length > cap) return refuse(conn, req, version, 413, true);
    if (admitted && route && route->receiver) req.body_receiver = route->receiver(req);
    if (parser.expects_continue() && !conn.send_all("HTTP/1.1 100 Continue\r\n\r\n")) return {};
    std::optional<HttpConnection::Clock::time_point> deadline;
    if (!admitted) deadline = HttpConnection::Clock::now() + std::chrono::milliseconds(GATE_FORM_LINGER_MS);
    if (const int status = read_body(conn, parser, req, cap, hold, deadline)) {
      for (const auto& f : req.files) {
        std::error_code ec;
        std::filesystem::remove(f.temp_path, ec);
      }
      req.files.clear();
      return refuse(conn, req, version, status, true);
    }
  }

  Response res = admitted ? router_.dispatch_admitted(req) : router_.dispatch(req);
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


void RequestPipeline::answer_unavailable(HttpConnection& conn) {
  Request req;
  req.method = "GET";
  req.remote_addr = net::plain_address(conn.remote_ip());
  Response res = router_.answer_error(req, HttpError(503, status_text(503)));
  res.set_header("Retry-After", std::to_string(BUSY_RETRY_AFTER_S));
  send_reply(conn, res, context_of(req, 11, false));
}

Caller caller_of(const PeerAddress& peer, int fd) {
  Caller c;
  if (!net::caller_ip(peer.ip)) return c;  // unknown: nobody
  c.address = net::plain_address(peer.ip);
  c.device = device_of(c.address);
  c.this_pc = is_this_pc_socket(c.address, net::plain_address(HttpConnection::local_ip_of(fd)));
  return c;
}

}  // namespace tollmark::web
