#pragma once
// The routes of artwork uploads and of the artwork library.
#include "core/router.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// Start, status, chunk, finish and delete of uploads.
void add_upload_handlers(core::App& app, core::HandlerMap& handlers);
// The chunk route's own body cap, and its body written to the upload's file as it arrives; run once
// the routes are in the router.
void register_upload_body_limits(core::App& app);
// The library listing and the proxy of a library item.
void add_library_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
