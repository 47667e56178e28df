/*
 * Looks up members of a document object by key and returns a fallback for an absent member or one
 * of another kind, so a caller cannot tell the two apart.
 */
#include "designer/compiler/layer_fields.hpp"

namespace tollmark::designer {

double number_field(const PrintValue& obj, std::string_view key, double fallback) {
  const PrintValue* v = obj.find(key);
  if (!v || (v->kind != PrintValue::Kind::Integer && v->kind != PrintValue::Kind::Float)) return fallback;
  return v->number;
}

std::string text_field(const PrintValue& obj, std::string_view key) {
  const PrintValue* v = obj.find(key);
  return v && v->is_string() ? v->text : std::string();
}

LayerBox layer_box_of(const PrintValue& layer) {
  // A missing box key reads as 0.
  return LayerBox{number_field(layer, "x_in"), number_field(layer, "y_in"), number_field(layer, "width_in"),
                  number_field(layer, "height_in"), number_field(layer, "angle_deg")};
}

}  // namespace tollmark::designer
