#include "util/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace tollmark::util {
namespace {

// Bytes written unchanged inside a JSON string: printable ASCII other than '"' and '\\' (and, when
// non-ASCII is not escaped, every byte from 0x80 up).
constexpr std::array<bool, 256> plain_table(bool ensure_ascii) {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x80 ? !ensure_ascii : (c >= 0x20 && c != '"' && c != '\\');
  return t;
}
constexpr auto PLAIN_ASCII = plain_table(true);
constexpr auto PLAIN_UTF8 = plain_table(false);

void append_escaped(std::string& out, std::string_view s, bool ensure_ascii) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    // Runs of plain bytes are copied at once.
    const auto& plain = ensure_ascii ? PLAIN_ASCII : PLAIN_UTF8;
    size_t run = i;
    while (run < s.size() && plain[static_cast<unsigned char>(s[run])]) ++run;
    if (run > i) {
      out.append(s.substr(i, run - i));
      i = run;
      if (i == s.size()) break;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    char buf[16];
    if (c < 0x20) {
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
      continue;
    }
    if (c < 0x80 || !ensure_ascii) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Decode one UTF-8 sequence; invalid bytes become U+FFFD as Python would after a lossy decode.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else len = 0;
    if (len == 0 || i + len > s.size()) {
      cp = 0xFFFD;
      len = 1;
    } else {
      for (size_t k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { cp = 0xFFFD; len = 1; break; }
        cp = (cp << 6) | (cc & 0x3F);
      }
    }
    if (cp >= 0x10000) {
      uint32_t v = cp - 0x10000;
      snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    } else {
      snprintf(buf, sizeof buf, "\\u%04x", cp);
    }
    out += buf;
    i += len;
  }
  out.push_back('"');
}

template <typename T>
void append_number(std::string& out, T n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;  // 24 characters hold every 64-bit integer
  out.append(buf, end);
}

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  std::string out;
  if (std::signbit(d)) out.push_back('-');
  d = std::fabs(d);
  if (d == 0) return out + "0.0";
  // The shortest digits that read back as the same double (the nearest of them, as Python picks),
  // as "D.DDDDe+XX"; laid out as this writer always has: plain from 1e-4 to below 1e15 ("1.0" for a
  // whole number), beyond that the exponent form with at least two exponent digits.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  (void)ec;  // 32 characters hold every double in this form
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), end, exponent);
  const int k = static_cast<int>(digits.size());
  const int point = exponent + 1;  // where the decimal point goes among the digits
  constexpr int MAX_PLAIN_POINT = std::numeric_limits<double>::digits10;
  if (k <= point && point <= MAX_PLAIN_POINT) return out + digits + std::string(point - k, '0') + ".0";
  if (0 < point && point <= MAX_PLAIN_POINT) return out + digits.insert(point, 1, '.');
  if (-4 < point && point <= 0) return out + "0." + std::string(-point, '0') + digits;
  out += digits[0];
  if (k > 1) out.append(".").append(digits, 1);
  const int shown = point - 1;
  out += shown < 0 ? "e-" : "e+";
  if (std::abs(shown) < 10) out.push_back('0');
  return out + std::to_string(std::abs(shown));
}

void dump_value(std::string& out, const Json& v, const DumpOptions& o, int depth) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_number(out, v.get<int64_t>()); return;
    case Json::value_t::number_unsigned: append_number(out, v.get<uint64_t>()); return;
    case Json::value_t::number_float: out += float_text(v.get<double>()); return;
    case Json::value_t::string: append_escaped(out, v.get_ref<const std::string&>(), o.ensure_ascii); return;
    case Json::value_t::binary: out += "null"; return;
    case Json::value_t::discarded: out += "null"; return;
    case Json::value_t::array:
    case Json::value_t::object: break;
  }
  const bool is_obj = v.is_object();
  out.push_back(is_obj ? '{' : '[');
  if (v.empty()) {
    out.push_back(is_obj ? '}' : ']');
    return;
  }
  const bool indented = o.indent >= 0 && !o.compact;
  const char* item_sep = (indented || o.compact) ? "," : ", ";
  const char* key_sep = o.compact ? ":" : ": ";
  auto newline_indent = [&](int d) {
    if (!indented) return;
    out += o.newline;
    out.append(static_cast<size_t>(o.indent) * static_cast<size_t>(d), ' ');
  };
  bool first = true;
  if (is_obj && !o.sort_keys) {
    for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
      if (!first) out += item_sep;
      first = false;
      newline_indent(depth + 1);
      append_escaped(out, key, o.ensure_ascii);
      out += key_sep;
      dump_value(out, value, o, depth + 1);
    }
  } else if (is_obj) {
    std::vector<const std::string*> keys;
    std::vector<const Json*> vals;
    for (auto it = v.begin(); it != v.end(); ++it) {
      keys.push_back(&it.key());
      vals.push_back(&it.value());
    }
    std::vector<size_t> order(keys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (o.sort_keys)
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return *keys[a] < *keys[b]; });
    for (size_t i : order) {
      if (!first) out += item_sep;
      first = false;
      newline_indent(depth + 1);
      append_escaped(out, *keys[i], o.ensure_ascii);
      out += key_sep;
      dump_value(out, *vals[i], o, depth + 1);
    }
  } else {
    for (const auto& e : v) {
      if (!first) out += item_sep;
      first = false;
      newline_indent(depth + 1);
      dump_value(out, e, o, depth + 1);
    }
  }
  newline_indent(depth);
  out.push_back(is_obj ? '}' : ']');
}

// The number of bytes the library's reader reads: it takes a NUL byte outside a string for the end
// of the text, so they end at the first such byte. Throws a parse error when arrays and objects nest
// deeper than JSON_MAX_DEPTH within them. Brackets inside strings do not count; the text is
// otherwise not checked (the parser does that).
size_t checked_length(std::string_view text) {
  size_t depth = 0;
  bool in_str = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_str) {
      if (c == '\\') ++i;
      else if (c == '"') in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '[' || c == '{') {
      if (++depth > JSON_MAX_DEPTH)
        throw Json::parse_error::create(101, i + 1,
                                        "syntax error: arrays and objects nest deeper than " +
                                            std::to_string(JSON_MAX_DEPTH) + " levels",
                                        nullptr);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == '\0') {
      return i;
    }
  }
  return text.size();
}

void restore_nonfinite(Json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > 15 && s[0] == '\0' && s.compare(1, 13, "qv-nonfinite:") == 0) {
      std::string kind = s.substr(14);
      if (kind == "nan") v = std::nan("");
      else if (kind == "inf") v = std::numeric_limits<double>::infinity();
      else if (kind == "-inf") v = -std::numeric_limits<double>::infinity();
    }
    return;
  }
  if (v.is_array() || v.is_object())
    for (auto& e : v) restore_nonfinite(e);
}

}  // namespace

std::string py_dumps(const Json& value, const DumpOptions& options) {
  std::string out;
  if (value.is_array() || value.is_object()) out.reserve(256);
  dump_value(out, value, options, 0);
  return out;
}

void py_dumps_append(std::string& out, const Json& value, const DumpOptions& options) {
  dump_value(out, value, options, 0);
}

void py_dumps_append_string(std::string& out, std::string_view text, bool ensure_ascii) {
  append_escaped(out, text, ensure_ascii);
}

Json parse_json(std::string_view text) {
  const size_t read = checked_length(text);
  Json value = Json::parse(text.substr(0, read));
  // A NUL byte after a whole document: the text goes on, so it is no JSON.
  if (read < text.size())
    throw Json::parse_error::create(101, read + 1, "syntax error: a NUL byte outside a string", nullptr);
  return value;
}

std::optional<Json> try_parse_json(std::string_view text) {
  try {
    return parse_json(text);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> lenient_parse(std::string_view text, std::string* error) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  // Empty text (a common empty column) never parses; answer without the parser's exception.
  if (!error && text.find_first_not_of(" \t\n\r") == std::string_view::npos) return std::nullopt;
  // The non-standard words outside strings become marker strings, which are then turned back into
  // non-finite numbers in the parsed tree.
  static const std::string kNaN = "\"\\u0000qv-nonfinite:nan\"";
  static const std::string kInf = "\"\\u0000qv-nonfinite:inf\"";
  static const std::string kNegInf = "\"\\u0000qv-nonfinite:-inf\"";
  std::string buf;
  buf.reserve(text.size());
  bool in_str = false;
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_str) {
      buf.push_back(c);
      if (c == '\\' && i + 1 < text.size()) buf.push_back(text[++i]);
      else if (c == '"') in_str = false;
      continue;
    }
    if (c == '"') { in_str = true; buf.push_back(c); continue; }
    if (text.compare(i, 9, "-Infinity") == 0) { buf += kNegInf; i += 8; any = true; continue; }
    if (text.compare(i, 8, "Infinity") == 0) { buf += kInf; i += 7; any = true; continue; }
    if (text.compare(i, 3, "NaN") == 0) { buf += kNaN; i += 2; any = true; continue; }
    buf.push_back(c);
  }
  Json parsed;
  try {
    parsed = parse_json(buf);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (any) restore_nonfinite(parsed);
  return parsed;
}

bool truthy(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return v.get<bool>();
    case Json::value_t::number_integer: return v.get<int64_t>() != 0;
    case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
    case Json::value_t::number_float: return v.get<double>() != 0.0;
    case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !v.empty();
    default: return false;
  }
}

std::string py_type_name(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "NoneType";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "int";
    case Json::value_t::number_float: return "float";
    case Json::value_t::string: return "str";
    case Json::value_t::array: return "list";
    case Json::value_t::object: return "dict";
    default: return "object";
  }
}

Json get_or(const Json& object, std::string_view key, Json fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(std::string(key));
  if (it == object.end()) return fallback;
  return *it;
}

std::string get_text(const Json& object, std::string_view key, std::string fallback) {
  if (!object.is_object()) return fallback;
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace tollmark::util
