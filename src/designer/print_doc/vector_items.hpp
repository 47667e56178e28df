#pragma once
// Vector items drawn in CMYK (plain fill, stroke, gradient fill through a caller's shading), the
// common bounds of several items, the form XObject that holds a layer's drawing, and the offsets
// at which art is drawn again across the page's wrap seam.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/print_json.hpp"

namespace tollmark::designer {

// Whole percents, 0 to 100.
struct Ink {
  int c = 0, m = 0, y = 0, k = 0;
};

struct Stroke {
  Ink ink;
  double width_pt = 0;
  std::string cap = "butt";    // butt, round, square
  std::string join = "miter";  // miter, round, bevel
  double miter_limit = 10;
  std::vector<double> dash_pt;
};

// A gradient fill: which gradient of the item (the caller's handle) and its optional matrix.
struct GradientFill {
  size_t index = 0;
  std::optional<Matrix> matrix;
};

struct VectorItem {
  std::string d;
  std::string fill_rule;  // "evenodd", else nonzero
  std::variant<std::monostate, Ink, GradientFill> fill;
  std::optional<Stroke> stroke;
};

// Registers a shading for the gradient over the path's box; answers its resource name (no slash).
using ShadeCallback = std::function<std::string(const GradientFill&, const Box&)>;

// The vector item of a checked document; a gradient fill carries `index` as its handle.
VectorItem designer_vector_item_of(const PrintValue& item, size_t index = 0);

// "c m y k" as fractions.
std::string designer_cmyk(const Ink& ink);
// The item's content text (each part in q ... Q) and the box of what it paints, or nullopt when it
// has neither fill nor stroke. Path errors and the callback's errors pass out unchanged; a gradient
// fill without a callback throws DesignerValueError.
std::optional<std::pair<std::string, Box>> designer_item_ops(const VectorItem& item, const ShadeCallback& shade = {});
// The common box of a non-empty list.
Box designer_union(const std::vector<Box>& boxes);
// How far, in inches, a stroke of these settings paints beyond its path.
double designer_stroke_reach(double width_pt, std::string_view join, std::string_view cap, double miter_limit);
// The whole numbers k, lo to hi, for which art spanning x0..x1 moved by shift + k * width may
// overlap the open band 0..width. Throws DesignerValueError for values that are not finite, a width
// not above 0, or art that reaches across more than DESIGNER_WRAP_MAX_COPIES page widths.
struct WrapRange {
  int64_t lo = 0, hi = -1;
  int64_t count() const { return hi - lo + 1; }
};
WrapRange designer_wrap_range(double x0, double x1, double width, double shift = 0);
// The offsets (shift + k * width, increasing) at which art spanning x0..x1 overlaps the open band
// 0..width, over the range above (its errors too).
std::vector<double> designer_wrap_offsets(double x0, double x1, double width, double shift = 0);
// How many of those offsets there are, without listing them (the range's errors too).
int64_t designer_wrap_copies(double x0, double x1, double width, double shift = 0);
constexpr double DESIGNER_WRAP_MAX_COPIES = 100000;
// A new form XObject (indirect) of `pdf` holding `content` (ASCII) with /BBox `box`, the given
// resources and, when `group` is set, a CMYK transparency group that is neither isolated nor knockout.
QPDFObjectHandle designer_form(QPDF& pdf, const std::string& content, const Box& box, QPDFObjectHandle resources,
                               bool group = false);

}  // namespace tollmark::designer
