/*
 * Splits a name at its last dot unless nothing but dots precedes it: "a." gives "a" and ".", while
 * ".." stays whole.
 */
#include "util/files.hpp"

namespace tollmark::util {

std::pair<std::string, std::string> split_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  size_t first_non_dot = name.find_first_not_of('.');
  if (first_non_dot == std::string_view::npos || dot < first_non_dot) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

}  // namespace tollmark::util
