#pragma once
// Decimal text to double, as the standard conversion does it: a value beyond the double range
// becomes an infinity (never an error), one below it zero.
#include <string_view>

namespace tollmark::designer {

// `text` is a well-formed decimal number (optional sign, digits, point, exponent).
double decimal_to_double(std::string_view text);

}  // namespace tollmark::designer
