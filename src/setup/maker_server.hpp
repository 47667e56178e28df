#pragma once
// What every call to the maker's server shares: its base address, the User-Agent, the build kind
// and the back-off of the forwarders. Safe from any thread.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::setup {

constexpr double USAGE_BACKOFF_BASE_S = 300;
constexpr double USAGE_BACKOFF_MAX_S = 3600;

bool is_dev_build(const core::App& app);
// "Quarvel/<version>", with " (dev)" in a development build.
std::string app_user_agent(const core::App& app);

// The setting `update_url` trimmed and without trailing "/"; empty when unset or not acceptable:
// only https addresses are used, plain http only for this PC's loopback.
std::string server_base(const core::App& app);
std::string server_base_of(const std::string& update_url);

// The wait after `fails` failed passes in a row: 300 s doubled per further failure, at most 3600 s.
double backoff_wait_s(int fails);

// Records that a release manifest passed its check (`when` 0: now). Memory only.
void note_update_check(core::App& app, double when = 0);

}  // namespace tollmark::setup
