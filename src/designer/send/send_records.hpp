#pragma once
// Where sends are kept: one row per send in the job database's designer_sends table, and the send
// folder "sends/<send id>" of the designer's data folder with the print document, the resolution it
// was compiled at (send.json, whose presence marks a complete folder), the kept tiles and originals,
// and the copies compiled later for the RIP (rip/).
#include <filesystem>
#include <string>
#include <string_view>

#include "core/connection.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

// A new connection to the job database, which holds the sends table. Throws on failure.
core::Connection send_db(core::App& app);

// The send folder of `send_id` (path arithmetic only; nothing is tested or created).
fs::path send_design_dir(core::App& app, const std::string& send_id);

// A send id: the first 12 of the 32 hex digits of a random UUID.
std::string new_send_id();
// 12 lower-case hex digits.
bool is_send_id(std::string_view text);

}  // namespace tollmark::designer
