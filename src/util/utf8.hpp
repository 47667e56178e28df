#pragma once
// UTF-8 clean-up of texts that come from outside (query strings, file contents). Safe from any thread.
#include <string>
#include <string_view>

namespace tollmark::util {

// `s` with every byte that does not start or continue a valid UTF-8 sequence replaced by
// `replacement` (an empty replacement drops such bytes).
std::string valid_utf8(std::string_view s, std::string_view replacement = "\xEF\xBF\xBD");

}  // namespace tollmark::util
