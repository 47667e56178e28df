#pragma once
#include <string>
#include <vector>

namespace tollmark::core {

struct RouteEntry {
  std::vector<std::string> methods;
  std::string path;
  std::string handler;   // handler name, the key in the handler map
  std::string feature;   // the subsystem that serves the row, named when its handler is missing
  bool takes_form = false;  // the route takes a multipart form
};

const std::vector<RouteEntry>& route_table();

}  // namespace tollmark::core
