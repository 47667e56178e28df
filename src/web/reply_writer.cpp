/*
 * Sends one reply and returns true only when it went out whole and the connection may carry
 * another. send_reply first settles what the body is (a file, a stream or the text in res.body),
 * then the status and the fields that frame the body. The head is written last of these, because
 * nothing in it can change once it is sent. Files and streams then go out piece by piece, so
 * neither is gathered whole in memory here.
 */
#include "web/reply_writer.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>

#include <vector>

#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace tollmark::web {
namespace http = boost::beast::http;
namespace {

constexpr size_t FILE_PIECE_BYTES = 262144;

template <class Buffers>
void append_buffers(std::string& out, const Buffers& buffers) {
  for (auto b : boost::beast::buffers_range_ref(buffers)) out.append(static_cast<const char*>(b.data()), b.size());
}

// The status line and fields, as Beast writes them.
std::string serialize_head(http::response<http::empty_body>& msg) {
  std::string out;
  http::response_serializer<http::empty_body> sr{msg};
  // Split makes the serializer hand out the head apart from the body, so the loop can stop once
  // the head is done.
  sr.split(true);
  boost::beast::error_code ec;
  while (!sr.is_header_done() && !ec) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      append_buffers(out, buffers);
      // Without this the serializer would offer the same buffers again and the loop would not end.
      sr.consume(boost::asio::buffer_size(buffers));
    });
  }
  return out;
}

// HTTP gives these statuses no body; a client would take any bytes after the head for the start of
// the next reply.
bool body_forbidden(int status) { return status < 200 || status == 204 || status == 304; }

std::string cookie_text(const core::Cookie& c) {
  std::string v = c.name + "=" + c.value + "; Path=" + c.path;
  // A negative max_age leaves the attribute out, which makes a session cookie; 0 is written and
  // makes the browser drop the cookie.
  if (c.max_age >= 0) v += "; Max-Age=" + std::to_string(c.max_age);
  if (c.http_only) v += "; HttpOnly";
  if (c.secure) v += "; Secure";
  if (!c.same_site.empty()) v += "; SameSite=" + c.same_site;
  return v;
}

// A file opened for a reply; closed with it.
struct OpenFile {
  std::unique_ptr<platform::ReadableFile> in;
  uint64_t size = 0;
};

bool send_file_bytes(HttpConnection& conn, platform::ReadableFile& in, uint64_t start, uint64_t length) {
  // A short range gets a buffer of just its own length. With full reads, 600000 bytes go out as
  // 262144, 262144 and 75712.
  std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(length, FILE_PIECE_BYTES)));
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length, buf.size()));
    size_t got = 0;
    // A read error or a file that shrank: the connection ends rather than send a short body.
    if (in.read(buf.data(), want, start, got) || got == 0) return false;
    if (conn.stop_seen() || !conn.send_all(std::string_view(buf.data(), got))) return false;
    start += got;
    length -= got;
  }
  return true;
}

// Opens the reply's file: none when nothing (or no file) is there, the error when it cannot be
// looked at or opened.
std::error_code open_reply_file(platform::FileSystem& files, const std::filesystem::path& path, OpenFile& file) {
  platform::FileStatus st;
  if (std::error_code ec = files.status(path, st)) return ec;
  // A folder is reported with the same error as a name that does not exist.
  if (st.kind != platform::FileKind::file) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (std::error_code ec = files.open_for_reading(path, file.in)) return ec;
  // Content-Length and ranges are worked out from this size, so a file that grows afterwards is
  // still sent only up to it.
  file.size = st.size;
  return {};
}

}  // namespace

// nullopt means the field is ignored and the whole file is sent; a length of 0 means the range
// cannot be met (416). For 1000 bytes, "bytes=0-99" gives start 0 and length 100, "bytes=-200"
// gives 800 and 200, "bytes=900-" gives 900 and 100, and "bytes=1000-" gives length 0.
std::optional<ByteRange> parse_single_range(const std::string& field, uint64_t size) {
  std::string f = util::trim(field);
  if (f.size() < 6 || !util::iequals(f.substr(0, 6), "bytes=")) return std::nullopt;
  f = util::trim(f.substr(6));
  // A list of ranges is not split up: it gets the whole file.
  if (f.empty() || f.find(',') != std::string::npos) return std::nullopt;
  const size_t dash = f.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string first = util::trim(f.substr(0, dash));
  const std::string last = util::trim(f.substr(dash + 1));
  auto number = [](const std::string& s, uint64_t& out) {
    // Any number of 19 digits fits into 64 bits, so stoull cannot throw for being out of range.
    if (s.empty() || s.size() > 19 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoull(s);
    return true;
  };
  uint64_t a = 0, b = 0;
  if (first.empty()) {
    // A suffix: the last `b` bytes.
    if (!number(last, b)) return std::nullopt;
    if (b == 0 || size == 0) return ByteRange{size, 0};
    b = std::min(b, size);
    return ByteRange{size - b, b};
  }
  if (!number(first, a)) return std::nullopt;
  if (last.empty()) {
    b = size ? size - 1 : 0;
  } else {
    // An end before the start makes the field malformed, so it is ignored. This is tested before
    // the end is cut to the file's size, so that a start past the file's end still gives 416.
    if (!number(last, b) || b < a) return std::nullopt;
    if (size) b = std::min(b, size - 1);
  }
  // Has to come before the length is worked out: for an empty file "0-" leaves a and b both 0,
  // which would give a length of 1.
  if (a >= size) return ByteRange{size, 0};
  return ByteRange{a, b - a + 1};
}

bool send_reply(HttpConnection& conn, core::Response& res, ReplyContext ctx) {
  conn.begin_pace(REPLY_PACE);
  const bool head_only = ctx.method == "HEAD";
  http::response<http::empty_body> msg;
  msg.version(ctx.version);
  int status = res.status;
  std::string content_type = res.header("Content-Type");

  OpenFile file;
  uint64_t file_start = 0, file_length = 0;
  bool ranged = false;
  if (!res.file.empty()) {
    const std::error_code opened = open_reply_file(*ctx.files, res.file, file);
    if (opened) {
      // A file that is not there is not found; one the disk refuses to read is told with the
      // read's own reason (never the path), as a JSON error. The reply's other fields (the
      // security headers) stay; those of the file go.
      const bool missing = platform::names_nothing(opened);
      if (!missing) log::error("A reply's file could not be read: " + res.file.filename().string() + ": " + opened.message());
      core::Response told = missing ? core::Response::text("Not Found", "text/plain", 404)
                                    : core::Response::json(Json{{"error", "The file could not be read on this PC (" + opened.message() + ")."},
                                                                {"code", "file_unreadable"},
                                                                {"reason", opened.message()}},
                                                           500);
      for (const auto& [name, value] : res.headers)
        if (!util::iequals(name, "Content-Type") && !util::iequals(name, "Content-Disposition") &&
            !util::iequals(name, "Content-Length") && !util::iequals(name, "ETag") && !util::iequals(name, "Last-Modified") &&
            !util::iequals(name, "Accept-Ranges"))
          told.headers.emplace(name, value);
      res = std::move(told);
      content_type = res.header("Content-Type");
      status = res.status;
    } else {
      file_length = file.size;
      if (content_type.empty()) content_type = "application/octet-stream";
      // Ranges apply only to a plain 200 answer to GET or HEAD. If-Range is not compared with the
      // file here, so a request that carries it gets the whole file.
      if (status == 200 && (ctx.method == "GET" || head_only) && !ctx.range.empty() && !ctx.has_if_range) {
        if (auto r = parse_single_range(ctx.range, file.size)) {
          ranged = true;
          if (r->length == 0) {
            status = 416;
            file_length = 0;
          } else {
            status = 206;
            file_start = r->start;
            file_length = r->length;
          }
        }
      }
    }
  }
  const bool is_file = file.in != nullptr;
  const bool is_stream = !is_file && static_cast<bool>(res.stream);

  msg.result(static_cast<unsigned>(status));
  for (const auto& [k, v] : res.headers) {
    // The framing fields are decided below from the body actually sent, and Content-Type is set
    // once below; copies from the response could contradict them.
    if (util::iequals(k, "Content-Length") || util::iequals(k, "Transfer-Encoding") || util::iequals(k, "Connection") ||
        util::iequals(k, "Content-Type"))
      continue;
    msg.insert(k, v);
  }
  // insert() adds a further field of the same name, where set() would keep only the last cookie.
  for (const auto& c : res.cookies) msg.insert(http::field::set_cookie, cookie_text(c));
  if (!body_forbidden(status)) msg.set(http::field::content_type, content_type.empty() ? "text/plain" : content_type);

  if (is_file) {
    msg.set(http::field::accept_ranges, "bytes");
    // The end position is inclusive: start 800 and length 200 of 1000 bytes give "bytes
    // 800-999/1000".
    if (status == 206)
      msg.set(http::field::content_range, "bytes " + std::to_string(file_start) + "-" +
                                              std::to_string(file_start + file_length - 1) + "/" + std::to_string(file.size));
    else if (status == 416)
      msg.set(http::field::content_range, "bytes */" + std::to_string(file.size));
    (void)ranged;
    msg.set(http::field::content_length, std::to_string(file_length));
  } else if (is_stream) {
    if (ctx.version >= 11) msg.set(http::field::transfer_encoding, "chunked");
    else ctx.keep_alive = false;  // the body's end is the connection's end
  } else if (!body_forbidden(status)) {
    msg.set(http::field::content_length, std::to_string(res.body.size()));
  }
  // HTTP/1.1 keeps a connection open unless told otherwise, HTTP/1.0 closes it, so each version is
  // told only where it departs from its default.
  if (!ctx.keep_alive) msg.set(http::field::connection, "close");
  else if (ctx.version < 11) msg.set(http::field::connection, "keep-alive");

  const std::string head = serialize_head(msg);
  // A HEAD reply has the same fields as GET, including the length, and stops here; a stream is not
  // called at all.
  if (head_only || body_forbidden(status)) return conn.send_all(head) && ctx.keep_alive;

  if (is_file) {
    if (!conn.send_all(head)) return false;
    return send_file_bytes(conn, *file.in, file_start, file_length) && ctx.keep_alive;
  }
  if (is_stream) {
    if (!conn.send_all(head)) return false;
    const bool chunked = ctx.version >= 11;
    auto stream = std::move(res.stream);
    std::string piece, out;
    for (;;) {
      piece.clear();
      bool more = false;
      try {
        more = stream(piece);
      } catch (const std::exception& e) {
        // Ending the connection without the last chunk tells the client the body is cut short.
        log::error(std::string("Streamed reply failed: ") + e.what());
        return false;
      }
      out.clear();
      // An empty piece is not encoded, because a chunk of length zero marks the end of the body.
      if (!piece.empty()) {
        if (chunked) append_buffers(out, http::make_chunk(boost::asio::const_buffer(piece.data(), piece.size())));
        else out = piece;
      }
      // The closing chunk goes out in the same send as the last piece, or alone when that piece is
      // empty.
      if (!more && chunked) append_buffers(out, http::make_chunk_last());
      if (!out.empty() && !conn.send_all(out)) return false;
      if (!more) break;
      // Looked at between pieces, so a long stream ends soon after a stop and without its closing
      // chunk.
      if (conn.stop_seen()) return false;
    }
    return ctx.keep_alive;
  }
  return conn.send_all(head, res.body) && ctx.keep_alive;
}

}  // namespace tollmark::web
