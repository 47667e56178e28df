#pragma once
// One request as it comes off a connection, parsed by Boost.Beast's HTTP/1.1 parser: the head into a
// Request (method, target, headers), checked the way RFC 9110/9112 ask, and then the body framing
// (Content-Length or chunked) with each piece of the body handed to a sink. A head that is not
// acceptable gives the status to answer it with (`refusal()`); the connection ends after it.
#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace tollmark::web {

constexpr size_t MAX_HEAD_BYTES = 65536;  // request line and fields together (431 above)
constexpr size_t MAX_HEAD_FIELDS = 100;   // header fields of one request (431 above)
// A chunked body's framing, which the parser holds whole until its line ends: a chunk-size line
// with its extensions (400 above), each trailer line and the trailer section as a whole (431 above).
constexpr size_t MAX_CHUNK_LINE_BYTES = 4096;
constexpr size_t MAX_TRAILER_LINE_BYTES = 8192;
constexpr size_t MAX_TRAILER_BYTES = 16384;
// What a chunked body's framing may cost beside its data: past the first FREE_CHUNKS chunks, the
// chunks must hold MIN_CHUNK_AVERAGE_BYTES of data each on average (400 otherwise), so that a
// body of one-byte chunks (six bytes of framing to the byte) is not read, and parsed, to its end.
constexpr uint64_t FREE_CHUNKS = 1024;
constexpr uint64_t MIN_CHUNK_AVERAGE_BYTES = 256;

class RequestParser : public boost::beast::http::basic_parser<true> {
 public:
  // Takes the request's body bytes as they are decoded; returns 0, or the status that ends the
  // request (the body is then not read further).
  using BodySink = std::function<int(std::string_view)>;

  explicit RequestParser(core::Request& req);

  // Parses a whole head (the bytes up to and including its empty line). False when it is refused;
  // `refusal()` then says with which status.
  bool parse_head(std::string_view head);
  int refusal() const { return refusal_; }

  // The head's facts.
  int version() const { return version_; }          // 10 or 11 (HTTP/1.x above 1 is served as 1.1)
  bool asterisk_target() const { return asterisk_; }  // "OPTIONS *"
  bool expects_continue() const { return expect_continue_; }
  bool has_body() const;                            // bytes follow the head
  std::optional<uint64_t> declared_length() const;  // Content-Length, when the body has one

  // From here on body bytes go to `sink`, at most `cap` of them (413 past it).
  void begin_body(uint64_t cap, BodySink sink);
  // Feeds body bytes; returns how many were taken. `status` becomes non-zero when the body is
  // refused (400 for bad framing or a chunk-size line past MAX_CHUNK_LINE_BYTES, 431 for trailers
  // past theirs, 413 past the cap, or the sink's own status); `need_more` when the parser waits for
  // more bytes, which then never hold more than a line's bound of framing.
  size_t feed_body(std::string_view data, int& status, bool& need_more);
  // The body went past the cap begin_body() was given (the 413 feed_body told was the cap's).
  bool past_cap() const { return body_read_ > body_cap_; }

 private:
  void on_request_impl(boost::beast::http::verb method, boost::beast::string_view method_str,
                       boost::beast::string_view target, int version, boost::beast::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int, boost::beast::error_code&) override {}
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;
  void on_header_impl(boost::beast::error_code& ec) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const& content_length, boost::beast::error_code& ec) override;
  size_t on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                            boost::beast::error_code& ec) override;
  size_t on_chunk_body_impl(std::uint64_t remain, boost::beast::string_view body, boost::beast::error_code& ec) override;
  void on_finish_impl(boost::beast::error_code& ec) override;

  // Ends parsing with `status` as the answer.
  void refuse(int status, boost::beast::error_code& ec);
  size_t take(boost::beast::string_view body, boost::beast::error_code& ec);

  core::Request& req_;
  int refusal_ = 0;
  int version_ = 11;
  bool asterisk_ = false;
  bool expect_continue_ = false;
  size_t fields_ = 0;
  size_t hosts_ = 0;
  size_t trailer_bytes_ = 0;
  uint64_t chunks_ = 0;
  std::string transfer_encoding_;
  bool has_length_ = false;
  std::string absolute_authority_;
  bool absolute_form_ = false;
  uint64_t body_cap_ = 0;
  uint64_t body_read_ = 0;
  BodySink sink_;
};

// The methods the server implements; anything else is answered 501.
bool is_served_method(std::string_view method);

}  // namespace tollmark::web
