#pragma once
// The sends listing: every send whose library file still exists, newest first, as one extra group
// shaped like an art folder's group record (marked `designer`), with the state of any RIP job
// made from the sent file.
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr const char* DESIGNER_SEND_GROUP = "designer:sends";

// The group of every send (`part` empty) or of the sends for one part (compared exactly).
Json designer_sends_group(core::App& app, const std::string& part = "");

}  // namespace tollmark::designer
