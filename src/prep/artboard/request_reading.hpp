#pragma once
// Shared pieces of the artboard routes: error replies and the lenient JSON body.
#include <string>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// {"error": translation of `key`} with `status`.
web::Response artboard_error(const core::App& app, const web::Request& req, const char* key, int status);

// The JSON body as an object: absent, not JSON (by type or text) and the values null, false, 0, "",
// [] and {} count as an empty object; any other value that is no object is refused with 400.
Json artboard_body(const web::Request& req);

}  // namespace tollmark::prep
