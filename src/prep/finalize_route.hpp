#pragma once
// POST /api/prepare/finalize: sends the prepared artboard of a working set (the layered file, else
// the placed one) to a RIP preset as a new job, on the same road as an uploaded PDF.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The name a job is known by: every character other than a letter, digit, "_", "." or "-" becomes
// "_", and ".pdf" is appended unless the name already ends so (in any case).
std::string finalize_file_name(const std::string& filename);

web::Response api_prepare_finalize(core::App& app, web::Request& req);

}  // namespace tollmark::prep
