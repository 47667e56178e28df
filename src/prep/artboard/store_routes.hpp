#pragma once
// The artboard routes on files: a new artboard (its folder), an element's thumbnail, raw raster and
// source file, and deleting an element's files.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

core::Response artboard_new(core::App& app, core::Request& req);
core::Response artboard_element_thumb(core::App& app, core::Request& req);
core::Response artboard_element_original(core::App& app, core::Request& req);
core::Response artboard_element_source(core::App& app, core::Request& req);
core::Response artboard_delete_element(core::App& app, core::Request& req);

}  // namespace tollmark::prep
