#pragma once
// The Prepare routes that place the artwork (configure) and derive its layers (trap).
#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The request's JSON body as an object: null, false, 0, "" and [] count as an empty object; any
// other value that is no object throws (the unhandled-failure answer).
Json prepare_body(const web::Request& req);
// A field read as a number / a whole number (JSON numbers, or texts holding one); `fallback` when
// absent. Throws for anything else.
double body_number(const Json& body, const char* key, double fallback);
long long body_integer(const Json& body, const char* key, long long fallback);
bool body_truth(const Json& body, const char* key);

web::Response api_prepare_configure(core::App& app, web::Request& req);
web::Response api_prepare_trap(core::App& app, web::Request& req);

}  // namespace tollmark::prep
