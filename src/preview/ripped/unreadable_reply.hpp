#pragma once
// The reply of a ripped view whose file the disk does not let be looked at or read (a share that
// errors, refuses this PC): a file not known to be missing, told as such. Safe from any thread.
#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

// 503 with the code "isi_unreadable" and its sentence in the request's language.
core::Response isi_unreadable_reply(core::App& app, const core::Request& req);

}  // namespace tollmark::preview
