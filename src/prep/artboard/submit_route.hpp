#pragma once
// Sending an artboard to a RIP preset: the prepared PDF is built as for an export (in a working file
// of its own) and goes out on the shared send road, which mints the rip token, reserves the job
// row before anything is placed and places the pages in the preset's hot folder (or locally).
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

core::Response artboard_submit(core::App& app, core::Request& req);

}  // namespace tollmark::prep
