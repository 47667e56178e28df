#pragma once
#include <string>
#include <vector>

namespace tollmark::core {

// Who may call a route: this PC alone, or also the devices of the shop's network (and a caller from
// outside that brought the remote-access code, whom the access gate lets in as one of them). The
// zero value is the narrower, so a row that names nobody answers this PC alone.
enum class Callers { this_pc, lan };
// What a route reads from the request that names something beyond the program's own records: a
// path of a file or folder, or an address (a host, a share, a URL) it reaches.
enum class Reads { nothing, path, address };

struct RouteEntry {
  std::vector<std::string> methods;
  std::string path;
  std::string handler;   // handler name, the key in the handler map
  std::string feature;   // the subsystem that serves the row, named when its handler is missing
  Callers callers;       // who may call it: the caller gate answers anyone else 403 before the handler runs
  Reads reads = Reads::nothing;  // whether it reads a path or an address from the request
  bool takes_form = false;       // the route takes a multipart form
};

const std::vector<RouteEntry>& route_table();

// Who may call the routes of a handler, as its rows say; `lan` for a handler no row names.
Callers route_callers(const std::string& handler);

}  // namespace tollmark::core
