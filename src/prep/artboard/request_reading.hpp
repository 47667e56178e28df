#pragma once
// Shared pieces of the artboard routes: error replies and element URLs. The
// body itself is read by autoprep_body (prep/autoprep/lenient_body.hpp).
#include <string>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// {"error": translation of `key`} with `status`.
core::Response artboard_error(const core::App& app, const core::Request& req, const char* key, int status);

// A 500 that says in the page's language what failed: the translation of `key` with "{e}" replaced
// by `detail` (the program's folders left out of it).
core::Response artboard_failure(core::App& app, const core::Request& req, const char* key, const std::string& detail);

// The URL of an element's thumbnail; the fresh one carries a random query so that a page shows the
// thumbnail again after the element changed.
std::string element_thumb_url(const std::string& artboard_id, const std::string& elem_id);
std::string fresh_element_thumb_url(const std::string& artboard_id, const std::string& elem_id);

}  // namespace tollmark::prep
