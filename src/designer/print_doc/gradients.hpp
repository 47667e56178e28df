#pragma once
// Gradient fills: the ink at any position along the stops, the PDF function of the stops, and the
// shadings that paint them (axial, radial, and a 720-wedge triangle mesh for angle gradients).
#include <array>
#include <optional>
#include <string>
#include <vector>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/print_json.hpp"

namespace tollmark::designer {

// A stop as the document gives it: position 0 to 1, channels in percent.
struct GradientStop {
  double at = 0, c = 0, m = 0, y = 0, k = 0;
};
// A stop's position and ink (fractions 0 to 1).
struct StopInk {
  double at = 0;
  std::array<double, 4> ink{};
};

struct Gradient {
  std::string type;  // "linear", "angle"; anything else is radial
  double from_x = 0, from_y = 0, to_x = 0, to_y = 0;
  std::vector<GradientStop> stops;
  std::optional<Matrix> matrix;
};

// A gradient fill that cannot be drawn ("from and to at one point").
class DesignerGradientError : public DesignerValueError {
 public:
  using DesignerValueError::DesignerValueError;
};

constexpr int DESIGNER_ANGLE_WEDGES = 720;

// The gradient object of a checked document.
Gradient designer_gradient_of(const PrintValue& g);

std::vector<StopInk> designer_stop_inks(const std::vector<GradientStop>& stops);
// The ink at `t`: the first stop's ink up to the first position, linear between neighbours, the
// last stop's ink from the last position on. `inks` must not be empty.
std::array<double, 4> designer_gradient_ink(const std::vector<StopInk>& inks, double t);
// One indirect function of the stops (type 2 for one piece, else type 3 stitching type 2 pieces).
QPDFObjectHandle designer_gradient_function(QPDF& pdf, const std::vector<GradientStop>& stops);

Matrix designer_invert(const Matrix& m);
// The shading of the gradient over the item's path box (indirect). Throws DesignerGradientError
// for a linear or radial gradient whose from and to lie less than 1e-9 apart.
QPDFObjectHandle designer_shading(QPDF& pdf, const Gradient& g, const Box& box);
// The type 4 mesh of an angle gradient covering `box` (in the gradient's own space).
QPDFObjectHandle designer_angle_mesh(QPDF& pdf, const Gradient& g, const Box& box);

}  // namespace tollmark::designer
