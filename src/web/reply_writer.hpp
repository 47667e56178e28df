#pragma once
// Sends a Response on a connection: the status line and fields serialized by Boost.Beast, then the
// body as its kind asks (text with Content-Length, a file in pieces, a stream in chunks). A file
// reply honours one byte range of a GET (206, or 416 when it cannot be satisfied); no other reply
// is cut. HEAD gets the fields GET would get, without the body. The client must take the reply at
// REPLY_PACE (web/http_connection.hpp), and a stop of the server ends it between two sends.
#include <string>

#include "core/http.hpp"
#include "platform/file_system.hpp"
#include "web/http_connection.hpp"

namespace tollmark::web {

struct ReplyContext {
  std::string method;     // the request's method ("HEAD" sends no body)
  std::string range;      // the request's Range field, empty when none
  bool has_if_range = false;
  int version = 11;       // 10 or 11
  bool keep_alive = true; // false: "Connection: close", and the connection ends after the reply
  platform::FileSystem* files = nullptr;  // a reply's file is read through it (the App's); never null
};

// Sends `res`. Returns false when the connection must end: the peer is gone, a stream failed
// midway, or the reply's length is only known by the end of the connection.
bool send_reply(HttpConnection& conn, core::Response& res, ReplyContext ctx);

// The byte range a Range field asks of a file of `size` bytes: nullopt when the field is to be
// ignored (not one range in bytes), {start, length} when it can be satisfied, {size, 0} when not.
struct ByteRange {
  uint64_t start = 0;
  uint64_t length = 0;
};
std::optional<ByteRange> parse_single_range(const std::string& field, uint64_t size);

}  // namespace tollmark::web
