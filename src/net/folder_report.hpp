#pragma once
// The plain-text folder report for support: this PC, every shown folder with where it lies and
// whether it can be used now (and why not), the part file the last folder test found, the ripped
// files still waiting for printer folders, and the steps of the most recent folder test. Reads
// cached states only; starts no probe and no test. Safe from any thread.
#include <string>

namespace tollmark::core {
class App;
}

namespace tollmark::net {

std::string folder_diagnostics_text(core::App& app);

// "moments ago", "1 minute ago", "3 hours ago", "400 days ago"; "never" for 0.
std::string relative_time_ago(double ts);

}  // namespace tollmark::net
