#include "web/request_parser.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <array>
#include <cctype>

#include "util/text.hpp"

namespace tollmark::web {
namespace http = boost::beast::http;
namespace {

constexpr std::array<std::string_view, 7> SERVED_METHODS = {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

// A field line that continues the one before it (obs-fold) or a field name followed by white space
// before its colon; both are refused rather than guessed at.
bool has_folded_or_padded_field(std::string_view head) {
  size_t line = head.find("\r\n");
  while (line != std::string_view::npos && line + 2 < head.size()) {
    const size_t start = line + 2;
    const size_t end = head.find("\r\n", start);
    if (end == start) break;  // the empty line that ends the head
    const char first = head[start];
    if (first == ' ' || first == '\t') return true;
    const size_t colon = head.find(':', start);
    if (colon != std::string_view::npos && colon > start && colon < end) {
      const char before = head[colon - 1];
      if (before == ' ' || before == '\t') return true;
    }
    line = end;
  }
  return false;
}

// The status that ends a chunked body whose parser waits on `pending` (the bytes it did not take:
// it takes every byte of a chunk's data, so these are framing it holds until a line ends), or 0
// while they are within their bounds: the chunk-size line (after the end of the chunk before it),
// and once that line is whole (it is then the last chunk's) each trailer line and all of them.
int waiting_framing_status(std::string_view pending) {
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);
  const size_t line_end = pending.substr(0, MAX_CHUNK_LINE_BYTES + 2).find("\r\n");
  if (line_end == std::string_view::npos) return pending.size() > MAX_CHUNK_LINE_BYTES + 1 ? 400 : 0;
  std::string_view trailers = pending.substr(line_end + 2);
  if (trailers.size() > MAX_TRAILER_BYTES) return 431;
  while (!trailers.empty()) {
    const size_t end = trailers.find("\r\n");
    if ((end == std::string_view::npos ? trailers.size() : end) > MAX_TRAILER_LINE_BYTES) return 431;
    if (end == std::string_view::npos) break;
    trailers.remove_prefix(end + 2);
  }
  return 0;
}

}  // namespace

bool is_served_method(std::string_view method) {
  for (auto m : SERVED_METHODS)
    if (m == method) return true;
  return false;
}

RequestParser::RequestParser(core::Request& req) : req_(req) {}

void RequestParser::refuse(int status, boost::beast::error_code& ec) {
  if (!refusal_) refusal_ = status;
  ec = http::error::bad_value;
}

bool RequestParser::parse_head(std::string_view head) {
  if (has_folded_or_padded_field(head)) {
    refusal_ = 400;
    return false;
  }
  // HTTP/1.x with a minor version above 1 is served as 1.1 (RFC 9110 2.5); another major version
  // is not spoken on this connection. The version ends the request line.
  std::string patched;
  const size_t line_end = head.find("\r\n");
  if (line_end != std::string_view::npos && line_end >= 8) {
    const std::string_view version = head.substr(line_end - 8, 8);
    if (version.starts_with("HTTP/") && version[6] == '.' && std::isdigit(static_cast<unsigned char>(version[5])) &&
        std::isdigit(static_cast<unsigned char>(version[7]))) {
      if (version[5] != '1') {
        refusal_ = 505;
        return false;
      }
      if (version[7] > '1') {
        patched = std::string(head);
        patched[line_end - 1] = '1';
        head = patched;
      }
    }
  }
  header_limit(static_cast<std::uint32_t>(head.size() + 1));
  body_limit(boost::none);  // the route's cap is applied once the gates let the request in
  eager(false);
  boost::beast::error_code ec;
  put(boost::asio::buffer(head.data(), head.size()), ec);
  if (refusal_) return false;
  if (ec == http::error::header_limit) {
    refusal_ = 431;
    return false;
  }
  if (ec || !is_header_done()) {
    refusal_ = 400;
    return false;
  }
  return true;
}

void RequestParser::on_request_impl(http::verb, boost::beast::string_view method_str, boost::beast::string_view target,
                                    int version, boost::beast::error_code& ec) {
  if (version / 10 != 1) return refuse(505, ec);
  version_ = version >= 11 ? 11 : 10;
  req_.method = std::string(view(method_str));
  std::string_view t = view(target);
  if (t == "*") {
    if (req_.method != "OPTIONS") return refuse(400, ec);
    asterisk_ = true;
    req_.path = "*";
    return;
  }
  if (!t.starts_with("/")) {
    // absolute-form: the authority stands in for the Host field.
    const size_t scheme_end = t.find("://");
    const std::string scheme = util::to_lower(std::string(t.substr(0, scheme_end == std::string_view::npos ? 0 : scheme_end)));
    if (scheme != "http" && scheme != "https") return refuse(400, ec);
    t.remove_prefix(scheme_end + 3);
    const size_t path_start = t.find_first_of("/?");
    absolute_authority_ = std::string(t.substr(0, path_start));
    if (absolute_authority_.empty()) return refuse(400, ec);
    absolute_form_ = true;
    t = path_start == std::string_view::npos ? std::string_view("/") : t.substr(path_start);
    if (t.starts_with("?")) {
      req_.path = "/";
      req_.query_string = std::string(t.substr(1));
      req_.query = core::parse_query(req_.query_string);
      return;
    }
  }
  const size_t q = t.find('?');
  req_.path = core::url_decode(std::string(t.substr(0, q)), false);
  if (q != std::string_view::npos) {
    req_.query_string = std::string(t.substr(q + 1));
    req_.query = core::parse_query(req_.query_string);
  }
}

void RequestParser::on_field_impl(http::field name, boost::beast::string_view name_string,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  if (++fields_ > MAX_HEAD_FIELDS) return refuse(is_header_done() ? 400 : 431, ec);
  if (is_header_done()) {
    // A trailer: read and dropped, within the bounds its wait had (it may come whole in one read).
    const size_t line = name_string.size() + value.size() + 2;
    trailer_bytes_ += line + 2;
    if (line > MAX_TRAILER_LINE_BYTES || trailer_bytes_ > MAX_TRAILER_BYTES) return refuse(431, ec);
    return;
  }
  const std::string_view v = view(value);
  switch (name) {
    case http::field::host:
      ++hosts_;
      break;
    case http::field::transfer_encoding:
      if (!transfer_encoding_.empty()) transfer_encoding_ += ",";
      transfer_encoding_ += std::string(v);
      break;
    case http::field::content_length:
      has_length_ = true;
      break;
    case http::field::expect:
      expect_continue_ = util::iequals(util::trim(std::string(v)), "100-continue");
      break;
    default:
      break;
  }
  req_.headers.emplace(std::string(view(name_string)), std::string(v));
}

void RequestParser::on_header_impl(boost::beast::error_code& ec) {
  fields_ = 0;  // trailers have a count of their own
  if (hosts_ > 1 || (hosts_ == 0 && version_ >= 11 && !absolute_form_)) return refuse(400, ec);
  if (absolute_form_) {
    req_.headers.erase("Host");
    req_.headers.emplace("Host", absolute_authority_);
  }
  if (!transfer_encoding_.empty()) {
    if (has_length_ || version_ < 11) return refuse(400, ec);
    std::vector<std::string> codings;
    for (const auto& part : util::split(transfer_encoding_, ',')) {
      std::string c = util::to_lower(util::trim(part));
      if (!c.empty()) codings.push_back(std::move(c));
    }
    if (codings.empty() || codings.back() != "chunked") return refuse(400, ec);
    for (size_t i = 0; i + 1 < codings.size(); ++i)
      if (codings[i] == "chunked") return refuse(400, ec);
    // No coding but chunked is taken apart here: any other is one not implemented.
    if (codings.size() > 1) return refuse(501, ec);
  }
  if (!is_served_method(req_.method)) return refuse(501, ec);
  if (version_ < 11) expect_continue_ = false;
}

bool RequestParser::has_body() const { return is_header_done() && !is_done(); }

std::optional<uint64_t> RequestParser::declared_length() const {
  if (auto n = content_length()) return *n;
  return std::nullopt;
}

void RequestParser::begin_body(uint64_t cap, BodySink sink) {
  body_cap_ = cap;
  body_read_ = 0;
  chunks_ = 0;
  sink_ = std::move(sink);
  eager(true);
  body_limit(boost::none);
}

size_t RequestParser::feed_body(std::string_view data, int& status, bool& need_more) {
  status = 0;
  need_more = false;
  boost::beast::error_code ec;
  const size_t n = put(boost::asio::buffer(data.data(), data.size()), ec);
  if (ec == http::error::need_more) {
    need_more = true;
    if (chunked() && n < data.size()) status = waiting_framing_status(data.substr(n));
  } else if (ec) {
    status = refusal_ ? refusal_ : 400;
  }
  return n;
}

void RequestParser::on_body_init_impl(boost::optional<std::uint64_t> const&, boost::beast::error_code&) {}

size_t RequestParser::take(boost::beast::string_view body, boost::beast::error_code& ec) {
  body_read_ += body.size();
  if (body_read_ > body_cap_) {
    refuse(413, ec);
    return 0;
  }
  if (sink_ && !body.empty()) {
    if (int status = sink_(view(body))) {
      refuse(status, ec);
      return 0;
    }
  }
  return body.size();
}

size_t RequestParser::on_body_impl(boost::beast::string_view body, boost::beast::error_code& ec) {
  return take(body, ec);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, boost::beast::string_view extensions, boost::beast::error_code& ec) {
  // A whole line that came in one read is held to the bound of one the parser waits for.
  if (extensions.size() > MAX_CHUNK_LINE_BYTES) return refuse(400, ec);
  // Chunks past the free ones carry their share of data (what came so far is body_read_).
  if (++chunks_ > FREE_CHUNKS && (chunks_ - FREE_CHUNKS) * MIN_CHUNK_AVERAGE_BYTES > body_read_) refuse(400, ec);
}

size_t RequestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, boost::beast::error_code& ec) {
  return take(body, ec);
}

void RequestParser::on_finish_impl(boost::beast::error_code&) {}

}  // namespace tollmark::web
