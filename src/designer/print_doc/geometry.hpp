#pragma once
// Page-inch geometry of the drawing code: affine matrices in the PDF convention, bounds, and the
// matrix that maps the unit square onto a layer's (turned) box.
#include <array>
#include <string>
#include <utility>

#include "designer/print_doc/print_json.hpp"

namespace tollmark::designer {

// (u, v) -> (a*u + c*v + e, b*u + d*v + f), stored as {a, b, c, d, e, f}.
using Matrix = std::array<double, 6>;
constexpr Matrix IDENTITY{1, 0, 0, 1, 0, 0};

// Smallest x, smallest y, largest x, largest y, in page inches.
struct Box {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Box&) const = default;
};

// A layer's box: top-left corner before the turn, size, and the clockwise turn about its centre.
struct LayerBox {
  double x_in = 0, y_in = 0, width_in = 0, height_in = 0, angle_deg = 0;
};

// The six numbers of a checked matrix value.
Matrix designer_matrix_of(const PrintValue& six);

std::pair<double, double> designer_apply(const Matrix& m, double u, double v);
// The matrix that maps by `inner` first, then by `outer`.
Matrix designer_concat(const Matrix& outer, const Matrix& inner);
// "a b c d e f cm". Throws DesignerValueError for an entry that is not finite.
std::string designer_cm(const Matrix& m);
// The matrix mapping the unit square onto the turned box (its v axis up the page, (0, 1) on the
// top-left corner before the turn) and the bounds of the turned box.
std::pair<Matrix, Box> designer_box_matrix(const LayerBox& box);

}  // namespace tollmark::designer
