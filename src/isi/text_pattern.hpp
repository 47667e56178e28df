#pragma once
// A compiled PCRE2 pattern over UTF-8 text (Unicode classes on; invalid UTF-8 never matches
// instead of failing). Compiled once, then safe to use from any thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollmark::isi {

struct PatternMatch {
  size_t start = 0, end = 0;                    // byte offsets of the whole match
  std::vector<std::optional<std::string>> groups;  // groups[0] is the whole match
  std::string group(size_t i) const { return i < groups.size() && groups[i] ? *groups[i] : std::string(); }
};

class TextPattern {
 public:
  // Throws std::invalid_argument when the pattern does not compile (a programming error).
  explicit TextPattern(std::string_view pattern, bool caseless = false, bool multiline = false);
  ~TextPattern();
  TextPattern(const TextPattern&) = delete;
  TextPattern& operator=(const TextPattern&) = delete;

  std::optional<PatternMatch> search(std::string_view text, size_t from = 0) const;
  std::vector<PatternMatch> find_all(std::string_view text) const;
  // Every non-overlapping match replaced by the literal text `with`.
  std::string replace_all(std::string_view text, std::string_view with) const;

  // `text` with every ASCII character other than a letter or digit escaped, for a literal match.
  static std::string escape(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollmark::isi
