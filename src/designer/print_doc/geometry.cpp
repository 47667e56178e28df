/*
 * Builds and applies the six-number affine matrices that place a layer on the page. A layer box
 * becomes a matrix with its bounds, matrices are combined by multiplication, and the result is
 * written as the text of a PDF operator. The functions share no state.
 */
#include "designer/print_doc/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "designer/print_doc/pdf_number.hpp"

namespace tollmark::designer {

Matrix designer_matrix_of(const PrintValue& six) {
  Matrix m{};
  for (size_t i = 0; i < 6; ++i) m[i] = six.items.at(i).number;
  return m;
}

std::pair<double, double> designer_apply(const Matrix& m, double u, double v) {
  return {(m[0] * u + m[2] * v) + m[4], (m[1] * u + m[3] * v) + m[5]};
}

Matrix designer_concat(const Matrix& m, const Matrix& n) {
  return {n[0] * m[0] + n[1] * m[2],
          n[0] * m[1] + n[1] * m[3],
          n[2] * m[0] + n[3] * m[2],
          n[2] * m[1] + n[3] * m[3],
          (n[4] * m[0] + n[5] * m[2]) + m[4],
          (n[4] * m[1] + n[5] * m[3]) + m[5]};
}

std::string designer_cm(const Matrix& m) {
  std::string out;
  for (double v : m) {
    append_designer_num(out, v);
    out += ' ';
  }
  out += "cm";
  return out;
}

std::pair<Matrix, Box> designer_box_matrix(const LayerBox& b) {
  const double x = b.x_in, y = b.y_in, w = b.width_in, h = b.height_in;
  const double t = b.angle_deg * (std::numbers::pi / 180.0);
  const double c = std::cos(t), s = std::sin(t);
  const double cx = x + w / 2, cy = y + h / 2;
  // The last two entries put (0.5, 0.5) on the box centre. With x 1, y 2, width 4, height 2 and no
  // turn this is {4, 0, 0, -2, 1, 4}: (0, 1) lands on (1, 2) and (0, 0) on (1, 4).
  const Matrix m{w * c, w * s, h * s, (-h) * c, (cx - (w / 2) * c) - (h / 2) * s, (cy - (w / 2) * s) + (h / 2) * c};
  Box bounds{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (auto [u, v] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    auto [px, py] = designer_apply(m, u, v);
    bounds.x0 = std::min(bounds.x0, px);
    bounds.y0 = std::min(bounds.y0, py);
    bounds.x1 = std::max(bounds.x1, px);
    bounds.y1 = std::max(bounds.y1, py);
  }
  return {m, bounds};
}

}  // namespace tollmark::designer
