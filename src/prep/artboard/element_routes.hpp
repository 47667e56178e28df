#pragma once
// Making elements on an artboard: adding one from an uploaded file (PDF, AI readable as PDF, or a
// raster whose background is removed on the way) and duplicating one. Both answer the element's
// record, which the front end keeps; the server keeps only the element's files.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

core::Response artboard_add_element(core::App& app, core::Request& req);
core::Response artboard_duplicate_element(core::App& app, core::Request& req);

}  // namespace tollmark::prep
