#pragma once
// The designer's reader of JSON text that it keeps or acts on. Numbers are kept as written or
// refused naming their field: an integer beyond 64 bits (which would come back altered) and a
// number beyond the range of a double are refused, and so is a string holding a lone UTF-16
// surrogate escape (no UTF-8 text can hold it), each at the field path where it stands
// ("doc.layers[2].x"). Nesting is bounded as util::parse_json bounds it.
#include <string>
#include <string_view>
#include <variant>

#include "util/json.hpp"

namespace tollmark::designer {

struct JsonFieldRefusal {
  std::string field;  // the path of the value refused; "body" for text that is no JSON at all
  std::string code;   // "out_of_range" for a number, "invalid" for anything else
};

std::variant<Json, JsonFieldRefusal> read_designer_json(std::string_view text);

}  // namespace tollmark::designer
