#pragma once
// Whether a part's printer folder that cannot be used now is not there or does not answer, and the
// reply that tells the second: a share that hangs, errors or refuses this PC is no missing folder.
// Read through the App's settings, files and folder probe at each call. Safe from any thread.
#include <string>

#include "core/http.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::parts {

// True when `folder` is set and a look at it fails otherwise than by naming nothing (a network
// folder: its probe's record says so); false when it answers, is not set or is not there.
bool folder_does_not_answer(core::App& app, const std::string& folder);

// 503 with the code "folder_unreachable" and its sentence in the request's language (nullptr: the
// saved language).
core::Response part_folder_unreachable_reply(core::App& app, const core::Request* req = nullptr);

}  // namespace tollmark::parts
