#pragma once
// The two development modes and the operator's consent to usage reports.
//
// main sets app.autoprep_dev_mode / app.prepress_standalone_mode from the command line before the
// settings load; request handlers ask the checks below, which also honour the environment
// variables AUTOPREP_DEV and PREPRESS_STANDALONE (on for 1, true or yes in any case), read at every
// check. Safe from any thread.
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

// True when the environment variable `name` is 1, true or yes (any case, blanks trimmed).
bool env_flag_on(const char* name);

bool is_autoprep_dev_mode(const core::App& app);
bool is_prepress_standalone_mode(const core::App& app);

// True only when both `usage_analytics` and `onboarding_completed` are true in `cfg`.
bool usage_allowed(const Json& cfg);
bool usage_allowed(const core::App& app);  // over the shared settings

// Switches the consent in `cfg` (the caller saves afterwards): switching it on gives the install an
// `install_id` when it has none; switching it off empties the usage outbox. `install_id` is never
// replaced or removed.
void set_usage_analytics(core::App& app, Json& cfg, bool enabled);

// The JSON boolean `key` of a request body; throws HttpError 400 (err_invalid_boolean) when the
// member is there but not a JSON boolean. nullopt when the body lacks it.
std::optional<bool> body_bool(const Json& body, const std::string& key);

}  // namespace tollmark::web
