#pragma once
#include <string>
#include <vector>

namespace tollmark::core {

struct RouteEntry {
  std::vector<std::string> methods;
  std::string path;
  std::string handler;   // handler name, the key in the handler map
  std::string feature;   // the feature's name, used in the 501 answer while it is not built
};

const std::vector<RouteEntry>& route_table();

}  // namespace tollmark::core
