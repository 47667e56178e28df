#include "util/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>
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

thread_local JsonBudget* caller_budget = nullptr;

// The number of bytes the library's reader reads: it takes a NUL byte outside a string for the end
// of the text, so they end at the first such byte. Throws a parse error when arrays and objects nest
// deeper than JSON_MAX_DEPTH within them; a caller's text (a caller's budget in force) nested deeper
// than JSON_CALLER_MAX_DEPTH is refused by name (JsonTooLarge), as the tree's builder would refuse
// it, before the deeper bound could take it for no JSON (and its route for an empty body).
// Brackets inside strings do not count; the text is otherwise not checked (the parser does that).
size_t checked_length(std::string_view text) {
  const size_t caller_depth = caller_budget ? JSON_CALLER_MAX_DEPTH : JSON_MAX_DEPTH;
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
      if (++depth > caller_depth && caller_depth < JSON_MAX_DEPTH) throw JsonTooLarge("json_nesting", JSON_CALLER_MAX_DEPTH);
      if (depth > JSON_MAX_DEPTH)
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


// What a tree holds of memory, counted as it is built (vectors at twice their size, as they grow
// by doubling; a string's or key's characters once past the string's own room).
constexpr uint64_t ELEMENT_COST = 2 * sizeof(Json);
constexpr uint64_t MEMBER_COST = 2 * sizeof(Json::object_t::value_type);
constexpr uint64_t HEAP_BLOCK_COST = 48;    // a container's or a string's own block, with the allocator's share
constexpr uint64_t KEY_INDEX_COST = 64;     // a key in the index of a wide object while it is read
constexpr size_t SHORT_STRING_BYTES = 15;   // held inside the string itself
constexpr size_t INDEXED_MEMBERS = 16;      // an object is indexed by key from this many members on

uint64_t text_cost(const std::string& s) { return s.size() > SHORT_STRING_BYTES ? s.size() + 1 : 0; }

// Builds the tree from the library's reading events as its own reader does, but finds the member
// of a repeated key through an index by key once an object is wide, and, for a caller's text,
// keeps the caller's bounds and counts the tree's cost in the caller's budget.
class TreeBuilder final : public Json::json_sax_t {
 public:
  explicit TreeBuilder(JsonBudget* budget) : budget_(budget), cost_(budget) {}

  bool null() override { return value(Json(), 0); }
  bool boolean(bool v) override { return value(Json(v), 0); }
  bool number_integer(number_integer_t v) override { return value(Json(v), 0); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v), 0); }
  bool number_float(number_float_t v, const string_t&) override { return value(Json(v), 0); }
  bool string(string_t& v) override {
    const uint64_t cost = JsonTreeCost::of_value(true, v.size());
    return value(Json(std::move(v)), cost);
  }
  bool binary(binary_t& v) override {
    const uint64_t cost = HEAP_BLOCK_COST + v.size();
    return value(Json::binary(std::move(v)), cost);
  }
  bool start_object(std::size_t) override { return open(Json::object(), false); }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (budget_ && f.members >= JSON_MAX_OBJECT_KEYS) return refuse("json_object_keys", JSON_MAX_OBJECT_KEYS);
    f.key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array(), true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) override {
    // As the library's own reader: the error it found, thrown as its kind.
    switch ((ex.id / 100) % 100) {
      case 1: throw *static_cast<const Json::parse_error*>(&ex);
      case 4: throw *static_cast<const Json::out_of_range*>(&ex);
      case 2: throw *static_cast<const Json::invalid_iterator*>(&ex);
      case 3: throw *static_cast<const Json::type_error*>(&ex);
      default: throw *static_cast<const Json::other_error*>(&ex);
    }
  }

  // After the reading: the tree, or the bound it went past thrown.
  Json take_root() {
    if (refusal_) throw *refusal_;
    if (!cost_.finish()) throw JsonTooLarge("json_memory", 0);
    return std::move(root_);
  }

 private:
  struct Frame {
    Json* container;
    bool array;
    size_t members = 0;
    std::string key;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index_of_key;
  };

  bool refuse(const char* limit, uint64_t bound) {
    if (!refusal_) refusal_ = JsonTooLarge(limit, bound);
    return false;
  }
  bool counted(bool room) { return room || refuse("json_memory", 0); }
  // Places a value where the reading stands: the whole text, the next element of an array or the
  // member of the last key (a repeated key keeps its first place and takes the last value).
  Json* place(Json&& v, uint64_t cost) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.array) {
      if (budget_ && f.members >= JSON_MAX_ARRAY_ELEMENTS) {
        refuse("json_array_elements", JSON_MAX_ARRAY_ELEMENTS);
        return nullptr;
      }
      if (!counted(cost_.element(cost))) return nullptr;
      ++f.members;
      f.container->get_ref<Json::array_t&>().push_back(std::move(v));
      return &f.container->get_ref<Json::array_t&>().back();
    }
    auto& members = static_cast<Json::object_t::Container&>(f.container->get_ref<Json::object_t&>());
    if (!f.index_of_key && members.size() >= INDEXED_MEMBERS) {
      f.index_of_key = std::make_unique<std::unordered_map<std::string, size_t>>();
      for (size_t i = 0; i < members.size(); ++i) f.index_of_key->emplace(members[i].first, i);
    }
    if (f.index_of_key) {
      if (auto it = f.index_of_key->find(f.key); it != f.index_of_key->end()) {
        if (!counted(cost_.replaced_member(cost))) return nullptr;
        members[it->second].second = std::move(v);
        return &members[it->second].second;
      }
    } else {
      for (auto& m : members)
        if (m.first == f.key) {
          if (!counted(cost_.replaced_member(cost))) return nullptr;
          m.second = std::move(v);
          return &m.second;
        }
    }
    if (!counted(cost_.new_member(cost, f.key, f.index_of_key != nullptr))) return nullptr;
    ++f.members;
    if (f.index_of_key) f.index_of_key->emplace(f.key, members.size());
    members.emplace_back(std::move(f.key), std::move(v));
    return &members.back().second;
  }
  bool value(Json&& v, uint64_t cost) { return place(std::move(v), cost) != nullptr; }
  bool open(Json&& empty, bool array) {
    if (budget_ && frames_.size() >= JSON_CALLER_MAX_DEPTH) return refuse("json_nesting", JSON_CALLER_MAX_DEPTH);
    Json* at = place(std::move(empty), JsonTreeCost::of_value(true, 0));
    if (!at) return false;
    frames_.push_back({at, array, 0, {}, nullptr});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  JsonBudget* budget_;
  JsonTreeCost cost_;
  Json root_;
  std::vector<Frame> frames_;
  std::optional<JsonTooLarge> refusal_;
};

// Reads `text` as the library's reader does (its errors thrown alike), through TreeBuilder.
Json build_tree(std::string_view text) {
  TreeBuilder builder(caller_budget);
  Json::sax_parse(text, &builder);
  return builder.take_root();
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

JsonTreeCost::JsonTreeCost() : budget_(caller_budget) {}

uint64_t JsonTreeCost::of_value(bool heap_block, size_t text_bytes) {
  return heap_block ? HEAP_BLOCK_COST + (text_bytes > SHORT_STRING_BYTES ? text_bytes + 1 : 0) : 0;
}

bool JsonTreeCost::count(uint64_t cost) {
  if (!budget_) return true;
  pending_ += cost;
  if (pending_ < JSON_BUDGET_STEP_BYTES) return true;
  const uint64_t step = pending_;
  pending_ = 0;
  if (budget_->take(step)) return true;
  budget_ = nullptr;  // no room: nothing more is counted
  return false;
}

bool JsonTreeCost::element(uint64_t value_cost) { return count(value_cost + ELEMENT_COST); }

bool JsonTreeCost::new_member(uint64_t value_cost, const std::string& key, bool indexed) {
  return count(value_cost + MEMBER_COST + text_cost(key) + (indexed ? KEY_INDEX_COST + text_cost(key) : 0));
}

bool JsonTreeCost::replaced_member(uint64_t value_cost) { return count(value_cost); }

bool JsonTreeCost::finish() {
  if (!budget_ || !pending_) return true;
  const uint64_t rest = pending_;
  pending_ = 0;
  return budget_->take(rest);
}

CallerJsonScope::CallerJsonScope(JsonBudget& budget) : outer_(caller_budget) { caller_budget = &budget; }
CallerJsonScope::~CallerJsonScope() { caller_budget = outer_; }

JsonTooLarge::JsonTooLarge(std::string limit, uint64_t bound)
    : std::runtime_error("the JSON text is past its bound " + limit), limit_(std::move(limit)), bound_(bound) {}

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
  Json value = build_tree(text.substr(0, read));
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
  // Text without the letters of those words is read as it is; other text is read from a copy,
  // which a caller's budget counts too.
  if (text.find_first_of("NI") == std::string_view::npos) {
    try {
      return parse_json(text);
    } catch (const JsonTooLarge&) {
      throw;
    } catch (const std::exception& e) {
      if (error) *error = e.what();
      return std::nullopt;
    }
  }
  if (caller_budget && !caller_budget->take(text.size())) throw JsonTooLarge("json_memory", 0);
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
  } catch (const JsonTooLarge&) {
    throw;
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
