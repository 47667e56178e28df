/*
 * Text helpers that take their input by view or value and return new strings, without shared
 * mutable state. Case changes touch the ASCII letters alone and leave other bytes, such as those
 * of UTF-8 sequences, as they are. Number parsing and formatting go through from_chars and
 * to_chars, which ignore the process locale. A failed parse is told by nullopt.
 */
#include "util/text.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tollmark::util {

namespace {
constexpr int MAX_FIXED_DECIMALS = 20;  // digits after the point a rounded figure may ask for
}  // namespace

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

std::string to_lower(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

std::string to_upper(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && to_lower(a) == to_lower(b);
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "a" to "aa" turns "aba" into "aabaa" and ends. An empty `from` would match at
// every position, hence the early return.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty field.
// The result therefore has one more entry than there are separators.
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::optional<int64_t> parse_int(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // from_chars does not accept a leading plus sign, so it is dropped here. A lone "+" leaves
  // nothing to parse and fails below.
  if (s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string format_fixed(double value, int decimals) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) return "0";
  return std::string(buf, p);
}

// Rounds on decimal text rather than by arithmetic, which could itself move a value across the
// half. The sign is set aside and put back at the end, so halves go away from zero on both sides.
std::string format_fixed_half_up(double value, int decimals) {
  if (!std::isfinite(value) || decimals < 0 || decimals > MAX_FIXED_DECIMALS) return format_fixed(value, decimals);
  // A double's exact decimal expansion ends within 1074 digits after the point, so this text holds it
  // whole and an exact half is seen as one.
  std::array<char, 1500> buf{};
  // The largest double has 309 digits before the point; with the point and 1100 decimals that is
  // 1410 characters, which fits the buffer. It also means the digit looked at below exists for
  // each allowed `decimals`.
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(value), std::chars_format::fixed, 1100);
  if (ec != std::errc()) return format_fixed(value, decimals);
  const std::string_view exact(buf.data(), static_cast<size_t>(p - buf.data()));
  const size_t point = exact.find('.');
  std::string digits(exact.substr(0, point));
  digits += exact.substr(point + 1, static_cast<size_t>(decimals));
  if (exact[point + 1 + static_cast<size_t>(decimals)] >= '5') {
    // Carries through trailing nines. 9.96875 with one decimal gives the digits "99" and a next
    // digit of 6: both nines become 0, a 1 goes in front, and "100" becomes "10.0".
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) digits.insert(digits.begin(), '1');
    else ++digits[k - 1];
  }
  // A negative value that rounds to nothing loses its sign: -0.001 with two decimals gives "0.00",
  // not "-0.00".
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  if (decimals > 0) digits.insert(digits.size() - static_cast<size_t>(decimals), ".");
  return (value < 0 && !zero ? "-" : "") + digits;
}

std::string hex_encode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: a negative char shifted right would index before the digit table.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string html_escape(std::string_view s, bool quote_single) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'':
        if (quote_single) out += "&#x27;";
        else out += c;
        break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace tollmark::util
