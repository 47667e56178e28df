#pragma once
// The designer's reader of JSON text that it keeps or acts on, built on the JSON library's public
// event (SAX) interface. Numbers are kept as written or refused naming their field: an integer
// beyond 64 bits (which would come back altered) and a number beyond the range of a double are
// refused, and so is a string holding a lone UTF-16 surrogate escape (no UTF-8 text can hold it),
// each at the field path where it stands ("doc.layers[2].x"). Nesting is bounded as
// util::parse_json bounds it, a NUL byte outside a string is refused as util::parse_json refuses
// it, and a text of more than DESIGNER_JSON_MAX_VALUES values is refused as too large before its
// tree grows past that. Read in a caller's scope (util::CallerJsonScope), the tree's cost counts in
// the caller's budget as it grows, and a tree the budget has no room for throws util::JsonTooLarge
// ("json_memory"), as every reader of a caller's text does. Safe from any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "util/json.hpp"

namespace tollmark::designer {

// The most values (objects, lists, strings, numbers, true, false, null) one text may hold: the tree
// of the largest text stays within a few hundred megabytes.
constexpr size_t DESIGNER_JSON_MAX_VALUES = 2000000;

struct JsonFieldRefusal {
  std::string field;  // the path of the value refused; "body" for a fault of the whole text
  std::string code;   // "out_of_range" for a number, "too_large" past the value bound, "invalid" for anything else
  size_t position = 0;  // for a fault of the whole text: the bytes read when it was found
};

std::variant<Json, JsonFieldRefusal> read_designer_json(std::string_view text);

}  // namespace tollmark::designer
