#pragma once
// SVG path data to PDF path operators (m, l, c, h) with the bounds of every point written.
#include <string>
#include <string_view>
#include <utility>

#include "designer/print_doc/geometry.hpp"

namespace tollmark::designer {

// The operator lines joined by line feeds, and the bounds over every operand point (unrounded).
// Throws DesignerValueError with a fixed message on malformed data: a stray character anywhere
// ("unexpected '...' in path data") is reported before any fault of the commands.
std::pair<std::string, Box> designer_svg_to_pdf(std::string_view d);
// The same bounds and errors without the operator text.
Box designer_svg_bounds(std::string_view d);

}  // namespace tollmark::designer
