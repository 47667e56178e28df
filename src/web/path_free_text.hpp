#pragma once
// Error texts that go to a caller: every path under the program folder cut down to its file name.
// An error reply may go to any device on the LAN, which has no business with our folders.
#include <string>

#include "core/app.hpp"

namespace tollmark::web {

std::string without_program_paths(core::App& app, std::string text);

}  // namespace tollmark::web
