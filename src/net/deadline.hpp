#pragma once
// Calls on network folders: a status or listing call on a share that hangs may block for minutes,
// so request handlers make it on the App's runner for such calls (platform::DeadlineRunner) and
// wait for it at most a deadline. At most MAX_DEADLINE_THREADS run at once; the program's stop
// ends every wait. Safe from any thread.
#include <cstddef>

#include "platform/deadline_runner.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

constexpr double NETWORK_FOLDER_DEADLINE_S = 5.0;  // per network folder in request handlers
constexpr size_t MAX_DEADLINE_THREADS = 16;        // calls on network folders running at once

// The App's runner of calls on network folders (made on first use, stopped with the program).
platform::DeadlineRunner& network_folder_calls(core::App& app);

}  // namespace tollmark::net
