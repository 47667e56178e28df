#pragma once
// Typed readers of the fields of a checked print document that the compiler uses.
#include <string>
#include <string_view>

#include "designer/print_doc/geometry.hpp"
#include "designer/print_doc/print_json.hpp"

namespace tollmark::designer {

// The member as a number; `fallback` when it is absent, null or not a number.
double number_field(const PrintValue& obj, std::string_view key, double fallback = 0);
// The member as text; "" when it is absent or not text.
std::string text_field(const PrintValue& obj, std::string_view key);
// The box keys of a raster, pdf or plate layer.
LayerBox layer_box_of(const PrintValue& layer);

}  // namespace tollmark::designer
