#pragma once
// POST /api/prepare/finalize: sends the layered artboard of a working set to a RIP preset as a new
// job, on the same road as an uploaded PDF. An artboard is sent only once a configure and a trap of
// the settings asked for last have both succeeded: before that the route answers 409 while the
// working set exists, 404 when it does not. Fields of the wrong type answer 400, a file name too
// long for the file systems 422.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// The name a job is known by: every character other than a letter, digit, "_", "." or "-" becomes
// "_", and ".pdf" is appended unless the name already ends so (in any case).
std::string finalize_file_name(const std::string& filename);

core::Response api_prepare_finalize(core::App& app, core::Request& req);

}  // namespace tollmark::prep
