#include "designer/print_doc/decimal.hpp"

#include <charconv>
#include <cstdlib>
#include <string>

namespace tollmark::designer {

double decimal_to_double(std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  double v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // Out of range: overflow to an infinity, underflow to zero or a subnormal, as strtod gives them.
  if (ec == std::errc::result_out_of_range) v = std::strtod(std::string(first, last).c_str(), nullptr);
  return v;
}

}  // namespace tollmark::designer
