// The firewall fix: one cmd.exe line that replaces the program's inbound rules with a single allow
// rule whose remote scope follows the address looked at, the PC's addresses and the LAN ranges.
#include <algorithm>

#include "net/lan/firewall.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"

namespace tollmark::net::lan {
namespace {

std::string with_ranges(const std::string& base, const std::vector<std::string>& ranges) {
  std::vector<web::IpNetwork> own;
  for (const auto& piece : util::split(base, ',')) {
    auto n = remote_value_networks(piece);
    own.insert(own.end(), n.begin(), n.end());
  }
  std::vector<std::string> extra;
  for (const auto& r : ranges) {
    auto nets = remote_value_networks(r);
    if (nets.empty()) continue;
    const web::IpNetwork& want = nets.front();
    if (std::any_of(own.begin(), own.end(), [&](const web::IpNetwork& n) { return n.covers(want); })) continue;
    const std::string t = want.text();
    if (std::find(extra.begin(), extra.end(), t) == extra.end()) extra.push_back(t);
  }
  std::string out = base;
  for (const auto& e : extra) out += "," + e;
  return out;
}

}  // namespace

std::pair<std::string, std::string> fix_scope(core::App& app, const std::string& ip,
                                              const std::vector<std::string>& machine_ips,
                                              std::optional<std::vector<std::string>> ranges) {
  const std::vector<std::string> extra = ranges ? *ranges : configured_ranges(app);
  if (!ip.empty() && !web::is_rfc1918_or_cgnat(ip)) {
    if (auto n = web::parse_ip_network(ip + "/24")) {
      const std::string cidr = n->text();
      return {with_ranges(cidr, extra), std::string(LAN_FIREWALL_RULE_NAME) + " (" + cidr + ")"};
    }
  }
  for (const auto& m : machine_ips)
    if (web::is_rfc1918_or_cgnat(m)) return {with_ranges(PRIVATE_RANGES, extra), LAN_FIREWALL_RULE_NAME};
  return {with_ranges("localsubnet", extra), LAN_FIREWALL_RULE_NAME};
}

std::string firewall_fix_cmd(core::App& app, const std::string& program, const std::string& ip,
                             const std::vector<std::string>& machine_ips) {
  auto [scope, name] = fix_scope(app, ip, machine_ips);
  const std::string q = "\"";
  return "/c netsh advfirewall firewall delete rule name=all dir=in program=" + q + program + q +
         " >nul 2>&1 & netsh advfirewall firewall delete rule name=" + q + name + q +
         " >nul 2>&1 & netsh advfirewall firewall add rule name=" + q + name + q + " dir=in action=allow program=" + q +
         program + q + " enable=yes profile=any remoteip=" + scope;
}

}  // namespace tollmark::net::lan
