#include "designer/json_body.hpp"

#include <vector>

namespace tollmark::designer {

namespace {

// Builds the document as nlohmann's own DOM reader does, and knows at every event where in the
// document it stands.
class TrackingReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit TrackingReader(Json& root) : dom_(root, false) {}

  bool null() { return value(dom_.null()); }
  bool boolean(bool v) { return value(dom_.boolean(v)); }
  bool number_integer(number_integer_t v) { return value(dom_.number_integer(v)); }
  bool number_unsigned(number_unsigned_t v) { return value(dom_.number_unsigned(v)); }
  bool number_float(number_float_t v, const string_t& written) {
    // A number written without a fraction or an exponent that fits no 64-bit integer.
    if (written.find_first_of(".eE") == string_t::npos) return refuse("out_of_range");
    return value(dom_.number_float(v, written));
  }
  bool string(string_t& v) { return value(dom_.string(v)); }
  bool binary(binary_t& v) { return value(dom_.binary(v)); }
  bool start_object(std::size_t n) {
    if (frames_.size() >= util::JSON_MAX_DEPTH) return too_deep();
    frames_.push_back({false, {}, 0});
    return dom_.start_object(n);
  }
  bool key(string_t& k) {
    frames_.back().key = k;
    return dom_.key(k);
  }
  bool end_object() {
    frames_.pop_back();
    return value(dom_.end_object());
  }
  bool start_array(std::size_t n) {
    if (frames_.size() >= util::JSON_MAX_DEPTH) return too_deep();
    frames_.push_back({true, {}, 0});
    return dom_.start_array(n);
  }
  bool end_array() {
    frames_.pop_back();
    return value(dom_.end_array());
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& ex) {
    const std::string what = ex.what();
    if (what.find("number overflow") != std::string::npos) return refuse("out_of_range");
    if (what.find("surrogate") != std::string::npos) return refuse("invalid");
    refusal_ = JsonFieldRefusal{"body", "invalid"};
    return false;
  }

  const std::optional<JsonFieldRefusal>& refusal() const { return refusal_; }

 private:
  struct Frame {
    bool array;
    std::string key;
    size_t index;
  };

  // A whole value ended: the next element of a list has the next index.
  bool value(bool ok) {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return ok;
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
  // Nesting past the bound is a fault of the whole text, as util::parse_json has it.
  bool too_deep() {
    refusal_ = JsonFieldRefusal{"body", "invalid"};
    return false;
  }
  bool refuse(const char* code) {
    if (!refusal_) refusal_ = JsonFieldRefusal{path(), code};
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::vector<Frame> frames_;
  std::optional<JsonFieldRefusal> refusal_;
};

}  // namespace

std::variant<Json, JsonFieldRefusal> read_designer_json(std::string_view text) {
  Json root;
  TrackingReader reader(root);
  const bool ok = Json::sax_parse(text, &reader, nlohmann::detail::input_format_t::json, true);
  if (reader.refusal()) return *reader.refusal();
  if (!ok) return JsonFieldRefusal{"body", "invalid"};
  return root;
}

}  // namespace tollmark::designer
