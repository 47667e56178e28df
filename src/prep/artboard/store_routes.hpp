#pragma once
// The artboard routes on files: a new artboard (its folder), an element's thumbnail, raw raster and
// source file, and deleting an element's files.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

web::Response artboard_new(core::App& app, web::Request& req);
web::Response artboard_element_thumb(core::App& app, web::Request& req);
web::Response artboard_element_original(core::App& app, web::Request& req);
web::Response artboard_element_source(core::App& app, web::Request& req);
web::Response artboard_delete_element(core::App& app, web::Request& req);

}  // namespace tollmark::prep
