/*
 * Takes URLs apart and brings them into forms that can be compared. split_url does the cutting for
 * app_origin and is_loopback_url, while origin_key works on text that app_origin has already made
 * regular. No function here keeps state.
 */
#include "setup/app_window/app_origin.hpp"

#include <stdexcept>

#include "util/text.hpp"

namespace tollmark::setup {
namespace {

bool scheme_char(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

UrlParts split_url(std::string_view url) {
  UrlParts parts;
  std::string_view rest = url;
  auto colon = rest.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    bool ok = true;
    for (size_t i = 0; i < colon && ok; ++i) ok = scheme_char(rest[i], i == 0);
    if (ok) {
      parts.scheme = util::to_lower(rest.substr(0, colon));
      rest.remove_prefix(colon + 1);
    }
  }
  if (rest.substr(0, 2) != "//") return parts;
  rest.remove_prefix(2);
  std::string_view netloc = rest.substr(0, rest.find_first_of("/?#"));
  // User info goes before the port is looked for; otherwise the colon in "user:pw@host:81" would
  // be taken for the port's.
  auto at = netloc.rfind('@');
  if (at != std::string_view::npos) netloc.remove_prefix(at + 1);
  std::string_view host = netloc;
  // Brackets shield the colons of an IPv6 address: "[::1]:8080" gives host "::1" and port "8080".
  if (!netloc.empty() && netloc.front() == '[') {
    auto close = netloc.find(']');
    if (close != std::string_view::npos) {
      host = netloc.substr(1, close - 1);
      auto after = netloc.substr(close + 1);
      if (!after.empty() && after.front() == ':') parts.port = std::string(after.substr(1));
    }
  } else {
    auto pc = netloc.find(':');
    if (pc != std::string_view::npos) {
      host = netloc.substr(0, pc);
      parts.port = std::string(netloc.substr(pc + 1));
    }
  }
  parts.host = util::to_lower(host);
  return parts;
}

std::string app_origin(std::string_view url) {
  UrlParts u = split_url(url);
  long port = 0;
  if (!u.port.empty()) {
    for (char c : u.port)
      if (c < '0' || c > '9') throw std::invalid_argument("Port could not be cast to integer value as '" + u.port + "'");
    // The range is tested after each digit, so a long run of digits throws before `port` can
    // overflow.
    for (char c : u.port)
      if ((port = port * 10 + (c - '0')) > 65535) throw std::invalid_argument("Port out of range 0-65535");
  }
  if (port == 0) port = u.scheme == "https" ? 443 : 80;
  return (u.scheme.empty() ? std::string("http") : u.scheme) + "://" + u.host + ":" + std::to_string(port);
}

std::string origin_key(std::string_view origin) {
  auto drop = [&](std::string_view scheme, std::string_view port) -> bool {
    return origin.substr(0, scheme.size()) == scheme && origin.size() >= port.size() &&
           origin.substr(origin.size() - port.size()) == port;
  };
  if (drop("http://", ":80") || drop("https://", ":443")) {
    auto cut = origin.rfind(':');
    return std::string(origin.substr(0, cut));
  }
  return std::string(origin);
}

bool is_app_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (c < 'a' || c > 'p') return false;
  return true;
}

std::pair<uint64_t, size_t> read_varint(std::string_view data, size_t pos) {
  uint64_t value = 0;
  // Each byte adds seven bits, lowest first, and a set top bit means more follow: AC 02 is 44 + (2
  // << 7) = 300. The cast comes before the shift because shifts go up to 63.
  for (unsigned shift = 0; pos < data.size() && shift < 64; shift += 7) {
    auto b = static_cast<unsigned char>(data[pos++]);
    value |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return {value, pos};
  }
  throw std::out_of_range("truncated varint");
}

bool is_loopback_url(std::string_view url) {
  std::string host = split_url(url).host;
  return host == "127.0.0.1" || host == "localhost" || host == "::1";
}

}  // namespace tollmark::setup
