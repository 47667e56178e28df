#include "designer/json_body.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tollmark::designer {

namespace {

// The library's error number for a number beyond the range of a double.
constexpr int NUMBER_OVERFLOW_ERROR = 406;

// The value of four hex digits at `at`, or -1.
int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    v <<= 4;
    if (c >= '0' && c <= '9') v |= c - '0';
    else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
    else return -1;
  }
  return v;
}

// Whether the text holds, within its first `position` bytes, a string with a surrogate escape that
// pairs with nothing. The library's reader stops at its first fault and names only the bytes it
// read by then, so when such an escape lies within them, it is that fault: the text before it is
// well formed, and so its strings are where this scan finds them.
bool lone_surrogate_within(std::string_view text, size_t position) {
  const size_t end = std::min(position, text.size());
  bool in_string = false;
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    if (i + 1 >= text.size() || text[i + 1] != 'u') {
      ++i;
      continue;
    }
    const int first = hex4(text, i + 2);
    if (first < 0) return false;  // an escape without its four digits: a fault of its own
    if (first >= 0xDC00 && first <= 0xDFFF) return true;
    if (first >= 0xD800 && first <= 0xDBFF) {
      if (text.substr(i + 6, 2) != "\\u") return true;
      const int second = hex4(text, i + 8);
      if (second < 0) return false;
      if (second < 0xDC00 || second > 0xDFFF) return true;
      i += 11;
      continue;
    }
    i += 5;
  }
  return false;
}

// Builds the document from the reader's events, and knows at every event where in the document it
// stands.
class DesignerReader final : public Json::json_sax_t {
 public:
  explicit DesignerReader(std::string_view text) : text_(text) {}

  bool null() override { return value(Json(), 0); }
  bool boolean(bool v) override { return value(Json(v), 0); }
  bool number_integer(number_integer_t v) override { return value(Json(v), 0); }
  bool number_unsigned(number_unsigned_t v) override { return value(Json(v), 0); }
  bool number_float(number_float_t v, const string_t& written) override {
    // A number written without a fraction or an exponent that fits no 64-bit integer.
    if (written.find_first_of(".eE") == string_t::npos) return refuse("out_of_range");
    return value(Json(v), 0);
  }
  bool string(string_t& v) override {
    const uint64_t cost = util::JsonTreeCost::of_value(true, v.size());
    return value(Json(std::move(v)), cost);
  }
  // Binary values come only from binary formats, never from JSON text.
  bool binary(binary_t&) override { return refuse_text(0); }
  bool start_object(std::size_t) override { return open(Json::object(), false); }
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array(), true); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const Json::exception& ex) override {
    if (ex.id == NUMBER_OVERFLOW_ERROR) return refuse("out_of_range");
    if (lone_surrogate_within(text_, position)) return refuse("invalid");
    return refuse_text(position);
  }

  const std::optional<JsonFieldRefusal>& refusal() const { return refusal_; }
  // Whether the caller's budget had no room for the tree (read in a caller's scope).
  bool over_budget() { return over_budget_ || !cost_.finish(); }
  Json& root() { return root_; }

 private:
  struct Frame {
    Json* container;
    bool array;
    std::string key;
    size_t index;
    // An object's members by key once it has many, so that a wide object is read in linear time.
    std::unique_ptr<std::unordered_map<std::string, size_t>> index_of_key;

    // The member of the last key read, or null when the key is new.
    Json* member(Json::object_t& object) {
      auto& members = static_cast<Json::object_t::Container&>(object);
      if (!index_of_key && members.size() >= INDEXED_MEMBERS) {
        index_of_key = std::make_unique<std::unordered_map<std::string, size_t>>();
        for (size_t i = 0; i < members.size(); ++i) index_of_key->emplace(members[i].first, i);
      }
      if (index_of_key) {
        auto it = index_of_key->find(key);
        return it == index_of_key->end() ? nullptr : &members[it->second].second;
      }
      for (auto& m : members)
        if (m.first == key) return &m.second;
      return nullptr;
    }
  };
  static constexpr size_t INDEXED_MEMBERS = 16;

  // Counts a value against the bound; false (and the refusal) past it.
  bool count() {
    if (++values_ <= DESIGNER_JSON_MAX_VALUES) return true;
    if (!refusal_) refusal_ = JsonFieldRefusal{"body", "too_large", 0};
    return false;
  }
  // Places a value where the document stands: the whole document, the next element of a list or
  // the member of the last key (a repeated key keeps its first place and takes the last value).
  // What it costs is counted in the caller's budget first; nullptr (nothing placed) when the
  // budget has no room.
  Json* place(Json&& v, uint64_t cost) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& f = frames_.back();
    if (f.array) {
      if (!counted(cost_.element(cost))) return nullptr;
      f.container->push_back(std::move(v));
      return &f.container->back();
    }
    Json::object_t& members = f.container->get_ref<Json::object_t&>();
    if (Json* member = f.member(members)) {
      if (!counted(cost_.replaced_member(cost))) return nullptr;
      *member = std::move(v);
      return member;
    }
    if (!counted(cost_.new_member(cost, f.key, f.index_of_key != nullptr))) return nullptr;
    if (f.index_of_key) f.index_of_key->emplace(f.key, members.size());
    auto& list = static_cast<Json::object_t::Container&>(members);
    list.emplace_back(f.key, std::move(v));
    return &list.back().second;
  }
  // A whole value ended: the next element of a list has the next index.
  void ended() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }
  bool value(Json&& v, uint64_t cost) {
    if (!count() || !place(std::move(v), cost)) return false;
    ended();
    return true;
  }
  bool counted(bool room) {
    if (!room) over_budget_ = true;
    return room;
  }
  bool open(Json&& empty, bool array) {
    // Nesting past the bound is a fault of the whole text, as util::parse_json has it.
    if (frames_.size() >= util::JSON_MAX_DEPTH) return refuse_text(0);
    if (!count()) return false;
    Json* at = place(std::move(empty), util::JsonTreeCost::of_value(true, 0));
    if (!at) return false;
    frames_.push_back({at, array, {}, 0, nullptr});
    return true;
  }
  bool close() {
    frames_.pop_back();
    ended();
    return true;
  }
  std::string path() const {
    std::string p;
    for (const auto& f : frames_) {
      if (f.array) {
        p += "[" + std::to_string(f.index) + "]";
      } else {
        if (!p.empty()) p += '.';
        p += f.key;
      }
    }
    return p.empty() ? "body" : p;
  }
  bool refuse_text(size_t position) {
    if (!refusal_) refusal_ = JsonFieldRefusal{"body", "invalid", position};
    return false;
  }
  bool refuse(const char* code) {
    if (!refusal_) refusal_ = JsonFieldRefusal{path(), code, 0};
    return false;
  }

  std::string_view text_;
  Json root_;
  std::vector<Frame> frames_;
  size_t values_ = 0;
  util::JsonTreeCost cost_;  // the tree's cost, in the budget of the caller whose text it is
  bool over_budget_ = false;
  std::optional<JsonFieldRefusal> refusal_;
};

}  // namespace

std::variant<Json, JsonFieldRefusal> read_designer_json(std::string_view text) {
  DesignerReader reader(text);
  const bool ok = Json::sax_parse(text, &reader);
  // A caller's text whose tree its budget has no room for is refused as every reader refuses it.
  if (reader.over_budget()) throw util::JsonTooLarge("json_memory", 0);
  if (reader.refusal()) return *reader.refusal();
  if (!ok) return JsonFieldRefusal{"body", "invalid", 0};
  // The library's reader takes a NUL byte for the end of the text; one after the document (the
  // only place a NUL can be in text it read whole) makes the text no JSON.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) return JsonFieldRefusal{"body", "invalid", nul + 1};
  return std::move(reader.root());
}

}  // namespace tollmark::designer
