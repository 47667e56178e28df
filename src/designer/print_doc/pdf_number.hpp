#pragma once
// The one text form of every number operand of a content stream: fixed point, five decimals,
// correctly rounded (ties to even), trailing zeros and point removed, never "-0", never an exponent.
#include <string>

namespace tollmark::designer {

// Throws DesignerValueError("a number that is not finite") for an infinite or undefined value.
std::string designer_num(double v);
// Appends the text of `v` to `out` (same rules, same error).
void append_designer_num(std::string& out, double v);
// The same form with `decimals` decimals (0 to 17).
std::string fixed_decimal_text(double v, int decimals);

}  // namespace tollmark::designer
