/*
 * Reads JSON text into a PrintValue tree in one forward pass by recursive descent. document()
 * calls value(), which hands lists and objects to array() and object(), and these call value()
 * again for their contents. All methods share one read position and leave it just past what they
 * consumed. Faults end the read by an exception carrying the byte offset, and the number of
 * values, the nesting depth and the memory charged to the budget are limited along the way.
 */
#include "designer/print_doc/print_json.hpp"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "designer/print_doc/decimal.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

namespace tollmark::designer {

// A linear scan that returns a pointer into `members`, so it is valid only while that vector is
// unchanged. Null means the key is absent.
const PrintValue* PrintValue::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

namespace {

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  PrintValue document() {
    PrintValue v = value(0);
    skip_space();
    if (pos_ != s_.size()) fail("text after the document");
    if (!cost_.finish()) over_budget();
    return v;
  }

 private:
  [[noreturn]] void over_budget() const {
    throw PrintJsonOverBudget("not read: the tree would hold more memory than its caller has room for, at offset " +
                              std::to_string(pos_));
  }
  // A value placed in its list or object (its slot, as a vector grows by doubling, and its text's
  // own block), counted in the caller's budget.
  void count(const PrintValue& v, const std::string* key = nullptr) {
    // Text of up to 15 bytes is taken to fit inside the string object and costs nothing extra; 16
    // bytes cost 17 with the terminator.
    const auto heap = [](const std::string& t) -> uint64_t { return t.size() > 15 ? t.size() + 1 : 0; };
    uint64_t bytes = 2 * (key ? sizeof(PrintMember) : sizeof(PrintValue)) + heap(v.text);
    if (key) bytes += heap(*key) * 2 + KEY_INDEX_BYTES;  // the key, and its entry in the object's index
    if (!cost_.element(bytes)) over_budget();
  }
  static constexpr uint64_t KEY_INDEX_BYTES = 64;

  [[noreturn]] void fail(const char* what) const {
    throw PrintJsonError(std::string("not JSON: ") + what + " at offset " + std::to_string(pos_));
  }

  void skip_space() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Moves the position only on a full match, which lets value() try one word after another from
  // the same place.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  PrintValue value(size_t depth) {
    skip_space();
    if (pos_ >= s_.size()) fail("unexpected end");
    // Counted before the value is read, so an oversized document stops at the limit instead of
    // after its tree is built.
    if (++values_ > PRINT_JSON_MAX_VALUES)
      throw PrintJsonTooLarge("not read: more than " + std::to_string(PRINT_JSON_MAX_VALUES) + " values at offset " +
                              std::to_string(pos_));
    // The "null" branch below sets nothing and relies on a fresh PrintValue being null.
    PrintValue v;
    const char c = s_[pos_];
    if (c == '{' || c == '[') {
      // Each level costs stack frames here, so the limit also bounds the recursion.
      if (depth >= util::JSON_MAX_DEPTH) fail("nesting too deep");
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      v.kind = PrintValue::Kind::String;
      v.text = string();
    } else if (literal("true") || literal("false")) {
      v.kind = PrintValue::Kind::Bool;
      // `c` was taken before literal() moved on, so it still holds the word's first letter.
      v.boolean = c == 't';
    } else if (literal("null")) {
    } else if (literal("NaN")) {
      // NaN and the infinities are not standard JSON but are read as Float values; refusing them
      // is left to designer_is_number, which lets a check name the field.
      v.kind = PrintValue::Kind::Float;
      v.number = std::numeric_limits<double>::quiet_NaN();
    } else if (literal("Infinity") || literal("-Infinity")) {
      v.kind = PrintValue::Kind::Float;
      v.number = c == '-' ? -INFINITY : INFINITY;
    } else {
      number(v);
    }
    return v;
  }

  void number(PrintValue& v) {
    const size_t start = pos_;
    const auto digits = [this] {
      const size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    // A leading 0 stands alone: in 01 the number ends after the 0, and the caller then fails on
    // the 1.
    if (pos_ < s_.size() && s_[pos_] == '0') ++pos_;
    else if (digits() == 0) fail("unexpected character");
    bool integer = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      integer = false;
      if (digits() == 0) fail("digits expected");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      integer = false;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (digits() == 0) fail("digits expected");
    }
    // The spelling decides the kind, not the value: 5 is Integer, while 5.0 and 5e0 are Float.
    v.kind = integer ? PrintValue::Kind::Integer : PrintValue::Kind::Float;
    v.number = decimal_to_double(s_.substr(start, pos_ - start));
  }

  unsigned hex4() {
    if (s_.size() - pos_ < 4) fail("bad escape");
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[pos_++];
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') cp |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') cp |= static_cast<unsigned>(h - 'A' + 10);
      else fail("bad escape");
    }
    return cp;
  }

  std::string string() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("unterminated string");
      const char c = s_[pos_++];
      if (c == '"') break;
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            const size_t back = pos_;
            pos_ += 2;
            const unsigned low = hex4();
            // Joins a surrogate pair: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else pos_ = back;
          }
          // A lone surrogate becomes U+FFFD: still one character.
          util::append_utf8(out, cp);
          break;
        }
        default: fail("bad escape");
      }
    }
    // Raw bytes were copied unchecked above, so the whole text is validated once here.
    if (!util::is_strict_utf8(out)) fail("text that is not UTF-8");
    return out;
  }

  PrintValue array(size_t depth) {
    ++pos_;
    PrintValue v;
    v.kind = PrintValue::Kind::Array;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return v;
    }
    for (;;) {
      // A trailing comma fails in here: after "[1," the "]" reaches number(), which reports an
      // unexpected character.
      v.items.push_back(value(depth));
      count(v.items.back());
      skip_space();
      if (pos_ >= s_.size()) fail("unterminated array");
      const char c = s_[pos_++];
      if (c == ']') return v;
      if (c != ',') fail("',' or ']' expected");
    }
  }

  PrintValue object(size_t depth) {
    ++pos_;
    PrintValue v;
    v.kind = PrintValue::Kind::Object;
    // Maps a key to its place in `members`, so that repeated keys are found without scanning the
    // list for every member.
    std::unordered_map<std::string, size_t> index;
    skip_space();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return v;
    }
    for (;;) {
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != '"') fail("key expected");
      std::string key = string();
      skip_space();
      if (pos_ >= s_.size() || s_[pos_] != ':') fail("':' expected");
      ++pos_;
      PrintValue member = value(depth);
      count(member, &key);
      // A repeated key keeps its first place and takes the last value: {"a":1,"b":2,"a":3} gives a
      // = 3, then b = 2. try_emplace copies the key, so it can still be moved into the member
      // afterwards.
      auto [it, fresh] = index.try_emplace(key, v.members.size());
      if (fresh) v.members.push_back({std::move(key), std::move(member)});
      else v.members[it->second].second = std::move(member);
      skip_space();
      if (pos_ >= s_.size()) fail("unterminated object");
      const char c = s_[pos_++];
      if (c == '}') return v;
      if (c != ',') fail("',' or '}' expected");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
  size_t values_ = 0;
  util::JsonTreeCost cost_;  // the reading caller's budget (none outside a caller's scope)
};

}  // namespace

// The tree holds its own copies of keys and text, so `text` need only live until this returns.
PrintValue parse_print_json(std::string_view text) { return Reader(text).document(); }

}  // namespace tollmark::designer
