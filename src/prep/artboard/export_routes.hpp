#pragma once
// Export of an artboard to its prepared PDF ("prepped.pdf": the composite with the elements' white,
// primer and varnish plates, built beside it and renamed into place once whole), and its download.
#include <string>

#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

// A file name of ASCII letters, digits, "_", "." and "-" ending in ".pdf", its stem at most 140
// characters; `fallback` (taken as it is) when nothing safe is left of `value`.
std::string safe_export_filename(const Json& value, const std::string& fallback = "Quarvel_PrePress.pdf");

core::Response artboard_export(core::App& app, core::Request& req);
core::Response artboard_download(core::App& app, core::Request& req);

}  // namespace tollmark::prep
