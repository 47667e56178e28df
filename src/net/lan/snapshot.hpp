#pragma once
// The LAN snapshot: one PowerShell run reads the program's inbound firewall rules (COM policy
// object), the profile masks, the network profiles and the IPv4 addresses; the details read takes
// the rules and the adapters' MAC addresses. Both are normalised (netsh fallbacks, rules reshaped
// into filters, rules and address filters tied by an instance id) and cached 60 s; one read of
// each kind runs at a time. Safe from any thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net::lan {

using tollmark::Json;

constexpr double POWERSHELL_TIMEOUT_S = 25.0;
constexpr double SNAPSHOT_MAX_AGE_S = 60.0;

// The running program's file.
std::string program_path();

std::string fw_com_ps(const std::string& program);
std::string ps_script(const std::string& program);
std::string details_ps_script(const std::string& program);
// Runs a script; the object it printed ({} for empty output or a non-object). Throws on a failed
// start, the time-out or output that is not JSON.
Json run_ps(const std::string& script);

using NetshRules = std::function<std::optional<Json>(const std::string& program)>;
using NetshProfiles = std::function<std::optional<Json>()>;
Json fw_normalize(const Json& data, const std::string& program, NetshRules netsh = {}, NetshProfiles profiles = {});
Json fw_shape(const Json& raw_rules);
std::string profile_mask_words(const Json& mask);

// The cached or a new snapshot record; null when the read failed.
std::shared_ptr<const Json> lan_snapshot(core::App& app, bool fresh = false, double max_age_s = SNAPSHOT_MAX_AGE_S);
std::shared_ptr<const Json> lan_details_snapshot(core::App& app, bool fresh = false,
                                                 double max_age_s = SNAPSHOT_MAX_AGE_S);

}  // namespace tollmark::net::lan
