#pragma once
// Regular expressions over raw content-stream bytes (PCRE2 without UTF: any byte value, NUL
// included, is one character). A pattern is compiled once and read-only afterwards, so the module's
// patterns are shared by every thread; match data belongs to a Matcher, one per walk.
//
// Searches are bounded to a range [from, to) of a buffer: the subject ends at `to`, so nothing past
// the range is ever looked at, while look-behind may see the bytes before `from`.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::preview::spot_inks {

class BytePattern {
 public:
  // Throws std::invalid_argument when the pattern does not compile (a programming error).
  explicit BytePattern(std::string_view pattern);
  ~BytePattern();
  BytePattern(const BytePattern&) = delete;
  BytePattern& operator=(const BytePattern&) = delete;

  const void* code() const { return code_; }

  // Every character other than an ASCII letter or digit escaped, for a literal match.
  static std::string escape(std::string_view text);

 private:
  void* code_ = nullptr;
};

struct ByteMatch {
  size_t start = 0, end = 0;
  size_t group_start = 0, group_end = 0;  // group 1; equal to start/end when there is none
  bool has_group = false;
};

// Match data for one walk (one thread).
class Matcher {
 public:
  Matcher();
  ~Matcher();
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  // The leftmost match of `pattern` in buf[from, to), or nothing.
  std::optional<ByteMatch> search(const BytePattern& pattern, std::string_view buf, size_t from, size_t to);
  // Every match, left to right, not overlapping.
  std::vector<ByteMatch> find_all(const BytePattern& pattern, std::string_view buf, size_t from, size_t to);

 private:
  void* data_ = nullptr;
};

// The byte classes of content streams, as pattern text.
inline constexpr std::string_view WS_CLASS = "\\x00\\t\\n\\f\\r ";
// Before an operator: white space, a closing delimiter, or the start of the buffer.
inline constexpr std::string_view OP_BEFORE = "(?<![^\\x00\\t\\n\\f\\r \\])>}])";
// After an operator or a name: white space, a delimiter, or the end of the searched range.
inline constexpr std::string_view NAME_END = "(?=[\\x00\\t\\n\\f\\r \\[\\]()<>{}/%]|\\z)";

// The module's patterns.
const BytePattern& light_op();          // group 1: one of the 26 operators the light scan reads
const BytePattern& not_light_op();      // group 1: text, XObject, inline image and glyph operators
const BytePattern& sh_op();
const BytePattern& trailing_name();     // group 1: the name (no slash) ending the range
const BytePattern& trailing_numbers();  // group 1: the run of numbers, each followed by white space
const BytePattern& oc_before_bdc();     // group 1: the property name after /OC ending the range
const BytePattern& oc_inline_dict();

// A resource name made only of ASCII letters, digits, "_", ".", "+" and "-" (at least one).
bool is_safe_name(std::string_view name);

}  // namespace tollmark::preview::spot_inks
