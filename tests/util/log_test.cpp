/*
 * Checks that control characters in a log text come out as visible escapes and other text is
 * unchanged.
 */
#include <gtest/gtest.h>

#include "util/log.hpp"

namespace tollmark::log {
namespace {

TEST(LogEscape, ControlCharactersBecomeVisibleEscapes) {
  struct Case {
    std::string in, out;
  };
  // A backslash is not doubled, so an escape and the same characters typed out look alike.
  const Case cases[] = {
      {"plain text, Grüße €", "plain text, Grüße €"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {std::string("nul\0bell\a", 9), "nul\\x00bell\\x07"},
      {"\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"back\\slash stays", "back\\slash stays"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tollmark::log
