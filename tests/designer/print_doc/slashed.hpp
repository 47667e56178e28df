#pragma once
// A drawing's operators on one line, each line break written " / ", so that a table of cases reads.
#include <string>

namespace tollmark::test {

inline std::string slashed(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string(" / ") : std::string(1, c);
  return out;
}

}  // namespace tollmark::test
