#pragma once
// The JSON body of an AutoPrep request, read leniently.
#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::prep {

// The JSON body as an object: absent, not JSON (by type or text) and the values null, false, 0, "",
// [] and {} count as an empty object; any other value that is no object is refused with 400
// `err_request_body_not_object`.
Json autoprep_body(const core::Request& req);

}  // namespace tollmark::prep
