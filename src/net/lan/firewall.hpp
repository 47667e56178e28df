#pragma once
// Judging Windows Firewall from a LAN snapshot: the program's rules, the configured LAN ranges
// (setting `lan_networks`) and those the program's allow rules leave uncovered, the verdict in one
// English sentence, and the one-line rule summary. Pure functions of their inputs except where an
// App is passed. Safe from any thread.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "web/ip_address.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net::lan {

using tollmark::Json;

constexpr const char* LAN_FIREWALL_RULE_NAME = "Quarvel Tollmark";
constexpr const char* PRIVATE_RANGES = "10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,100.64.0.0/10";

struct IdSet {
  std::vector<Json> ids;  // distinct InstanceID values (null included)
  bool has(const Json& id) const;
};
// (ids of the filters naming `program`, the enabled inbound rules of `action` with those ids).
std::pair<IdSet, Json> matched_program_rules(const Json& data, const std::string& program,
                                             const std::string& action = "allow");
// Canonical, distinct network texts of `lan_networks`.
std::vector<std::string> configured_ranges(core::App& app);
// The networks of one remote-address item (address, network or range); [] otherwise.
std::vector<web::IpNetwork> remote_value_networks(const std::string& value);
std::vector<std::string> ranges_uncovered(const Json& data, const std::string& program,
                                          const std::vector<std::string>& ranges,
                                          const std::vector<std::string>& machine_ips = {});

Json blocking_rules(const Json& data, const std::string& program);
std::set<std::string> rule_profiles(const Json& rule);

struct FirewallStatus {
  std::string status, detail;
  std::vector<std::string> uncovered;
  // The detail as a translation key and its {name} values, for the page's language; empty when
  // the detail is a system's own text (an error message).
  std::string reason;
  Json reason_vars = Json::object();
};
FirewallStatus firewall_verdict(const Json& data, const std::string& program, const std::string& iface = "",
                                const std::vector<std::string>& ranges = {},
                                const std::vector<std::string>& machine_ips = {});
FirewallStatus firewall_status_full(core::App& app, const std::string& ip = "", bool fresh = false);

// The one-line summary of the program's allow and block rules ("" when there are none).
std::string firewall_rule_summary(const Json& data, const std::string& program);
std::string profile_words(const Json& profile);
std::string remote_address_words(const Json& remote);
std::string cidr_words(const std::string& value);

// The fix: (remote scope, rule name). `ranges` nullopt means the configured ranges.
std::pair<std::string, std::string> fix_scope(core::App& app, const std::string& ip,
                                              const std::vector<std::string>& machine_ips,
                                              std::optional<std::vector<std::string>> ranges = std::nullopt);
// The cmd.exe parameter line that replaces the program's inbound rule.
std::string firewall_fix_cmd(core::App& app, const std::string& program, const std::string& ip,
                             const std::vector<std::string>& machine_ips);

}  // namespace tollmark::net::lan
