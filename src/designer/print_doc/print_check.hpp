#pragma once
// The print-document contract and its check: the whole document is walked in a fixed order and
// the first fault is raised as a DesignerPrintError naming the field path and the reason. Nothing
// is changed or filled in; a document that passes is used as it is.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "designer/print_doc/print_error.hpp"
#include "designer/print_doc/print_json.hpp"

namespace tollmark::designer {

constexpr std::string_view DESIGNER_PRINT_FORMAT = "quarvel-designer-print";
constexpr int DESIGNER_PRINT_VERSION = 3;
constexpr double DESIGNER_MAX_IN = 100.0;
constexpr size_t DESIGNER_MAX_LAYERS = 10000;
constexpr size_t DESIGNER_MAX_ITEMS = 100000;
constexpr size_t DESIGNER_MAX_PLATE_LAYERS = 1000;
constexpr double DESIGNER_MAX_PIXELS = 65536;
// A raster layer or mask of more pixels than this is refused (the placement budget).
constexpr double DESIGNER_MAX_LAYER_PIXELS = 200000000;
constexpr size_t DESIGNER_MAX_PATH = 20000000;
// Every point of path data (relative moves added up, control points included) lies within this
// many inches of the page's top-left corner either way: the numbers the compiler writes stay short
// and exact for any PDF reader, and art reaches across a bounded number of page widths.
constexpr double DESIGNER_MAX_COORD_IN = 1000.0;
// The most copies of art the wrap seam draws on one page: every layer, plate layer and plate's
// paths together, each counted once for every page width it is drawn at (each layer of the largest
// document twice). The compile and the report read back from it do work in proportion to this.
constexpr int64_t DESIGNER_MAX_ART_REPEATS = 20000;

// A layer's `blend` value and the PDF blend mode it becomes: the 16 blend modes of PDF.
struct BlendMode {
  std::string_view blend;
  std::string_view pdf_name;
};
inline constexpr std::array<BlendMode, 16> DESIGNER_BLENDS{{
    {"normal", "/Normal"},         {"multiply", "/Multiply"},     {"screen", "/Screen"},
    {"overlay", "/Overlay"},       {"darken", "/Darken"},         {"lighten", "/Lighten"},
    {"colorDodge", "/ColorDodge"}, {"colorBurn", "/ColorBurn"},   {"hardLight", "/HardLight"},
    {"softLight", "/SoftLight"},   {"difference", "/Difference"}, {"exclusion", "/Exclusion"},
    {"hue", "/Hue"},               {"saturation", "/Saturation"}, {"color", "/Color"},
    {"luminosity", "/Luminosity"},
}};
// The PDF name of a blend value; empty for one the table does not hold.
constexpr std::string_view designer_blend_name(std::string_view blend) {
  for (const BlendMode& b : DESIGNER_BLENDS)
    if (b.blend == blend) return b.pdf_name;
  return {};
}

// Throws DesignerPrintError at the first fault.
void designer_print_check(const PrintValue& doc);

// Object tests shared by every check: `obj` must be an object with no key outside `allowed` (the
// foreign key first in code-point order is named); `keys` are required, tested in the given order.
void designer_only(const PrintValue& obj, std::initializer_list<std::string_view> allowed, const std::string& where);
void designer_need(const PrintValue& obj, std::initializer_list<std::string_view> keys, const std::string& where);
// A finite JSON number (integer or not).
bool designer_is_number(const PrintValue& v);

// The checks of a vector item's parts (and of a plate's path entries), each at its field path.
void designer_check_path(const PrintValue& d, const std::string& where);
void designer_check_fill_rule(const PrintValue& item, const std::string& where);
void designer_check_ink(const PrintValue& ink, const std::string& where);
void designer_check_gradient(const PrintValue& fill, const std::string& where);
void designer_check_stroke(const PrintValue& stroke, const std::string& where);
void designer_check_box(const PrintValue& layer, const std::string& where);

}  // namespace tollmark::designer
