#pragma once
// One request on a connection, from its head to its reply: the head read (bounded) and parsed, the
// gates, the route and the body's cap asked on the head alone (a multipart form only for a route
// that takes one), the body read at its pace and counted in the memory budget of its caller (a
// form's files in its disk budget, web/caller_limits.hpp), the route dispatched and the reply sent.
// What the transport refuses is answered here with the usual headers; whatever the pipeline
// throws past the router is logged with the request's route and answered 500 when no byte of the
// reply went yet. The head reader (web/server.cpp) owns the connections and runs serve() on a
// handler thread, once for each request of a connection. Safe from any thread, one call per
// connection at a time.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "core/router.hpp"
#include "platform/file_system.hpp"
#include "web/caller_limits.hpp"
#include "web/http_connection.hpp"
#include "web/reply_writer.hpp"

namespace tollmark::web {

class RequestParser;

class RequestPipeline {
 public:
  // Multipart uploads go to files under `temp_dir`, written and removed through `files`; body and
  // reply waits end when `stopping` is.
  RequestPipeline(const core::Router& router, platform::FileSystem& files, std::filesystem::path temp_dir, const std::atomic<bool>& stopping);

  // How a request ended for its connection.
  struct Outcome {
    bool keep_alive = false;
    bool drain = false;  // the body was left unread: read and drop what still comes before closing
  };
  // Serves the next request of `conn` (its head may already be in the buffer); `last` when the
  // connection ends after it.
  Outcome serve(HttpConnection& conn, CallerLimits& limits, const Caller& caller, bool last);
  // Tells a connection that cannot be served that the server is busy: 503 with Retry-After, never
  // waiting for room to send it (the caller closes the connection after).
  void answer_unavailable(HttpConnection& conn);

  // What one request's body holds of its caller's budgets (memory, and disk for a form's files).
  struct BodyHold;

 private:
  Outcome serve_in(HttpConnection& conn, CallerLimits& limits, const Caller& caller, core::Request& req, bool last);
  ReplyContext context_of(const core::Request& req, int version, bool keep_alive);
  Outcome refuse(HttpConnection& conn, core::Request& req, int version, int status, bool body_unread, const char* own_key = nullptr,
                 uint64_t max = 0);
  int read_body(HttpConnection& conn, RequestParser& parser, core::Request& req, uint64_t cap, BodyHold& hold,
                std::optional<HttpConnection::Clock::time_point> deadline = std::nullopt);
  // Removes the form files the request left in the spool folder (all but `kept`). While the server
  // stops they are left to the next start's sweep: removing large files keeps a thread in the disk,
  // and the process is gone only once every thread is out of it.
  void drop_spooled(core::Request& req, const std::filesystem::path& kept);

  const core::Router& router_;
  platform::FileSystem& files_;
  const std::filesystem::path temp_dir_;
  const std::atomic<bool>& stopping_;
};

// Who calls on the socket `fd`, whose caller's end the accept gave as `peer`; an empty address
// when that is unknown or names no host.
Caller caller_of(const PeerAddress& peer, int fd);

}  // namespace tollmark::web
