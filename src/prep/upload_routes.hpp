#pragma once
// The Prepare routes that open and close a working set: upload and cleanup.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// Answer of a Prepare route: {"error": text} with a status.
core::Response prepare_error(const std::string& text, int status = 400, const std::string& code = "");
// Two decimals, the nearest to the exact value.
double round2(double v);

core::Response api_prepare_upload(core::App& app, core::Request& req);
core::Response api_prepare_cleanup(core::App& app, core::Request& req);

}  // namespace tollmark::prep
