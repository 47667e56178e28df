#include "net/lan/firewall.hpp"

#include <algorithm>

#include "core/app.hpp"
#include "net/lan/snapshot.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"

namespace tollmark::net::lan {
namespace {

std::string norm_path(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == '/' || c == '\\') {
      if (out.empty() || out.back() != '/') out += '/';
    } else {
      out += c;
    }
  }
  return util::to_lower(util::trim(out));
}

Json member(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key) ? obj[key] : Json(); }

std::string list_form(const std::set<std::string>& s) {
  std::vector<std::string> q;
  for (const auto& n : s) q.push_back("'" + n + "'");
  return "[" + util::join(q, ", ") + "]";
}

std::string joined(const std::set<std::string>& s) { return util::join(std::vector<std::string>(s.begin(), s.end()), ", "); }

bool truthy(const Json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  return !v.empty();
}

}  // namespace

bool IdSet::has(const Json& id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

std::pair<IdSet, Json> matched_program_rules(const Json& data, const std::string& program, const std::string& action) {
  const std::string want = norm_path(program);
  IdSet ids;
  for (const auto& f : web::as_list(member(data, "filters"))) {
    if (!f.is_object()) continue;
    if (norm_path(f.contains("Program") && f["Program"].is_string() ? f["Program"].get<std::string>() : "") != want)
      continue;
    Json id = member(f, "InstanceID");
    if (!ids.has(id)) ids.ids.push_back(id);
  }
  const bool allow = action == "allow";
  Json rules = Json::array();
  for (const auto& r : web::as_list(member(data, "rules"))) {
    if (!r.is_object() || !ids.has(member(r, "InstanceID"))) continue;
    const std::string en = util::to_lower(web::member_text(r, "Enabled"));
    const std::string dir = util::to_lower(web::member_text(r, "Direction"));
    const std::string act = util::to_lower(web::member_text(r, "Action"));
    if (en != "true" && en != "1") continue;
    if (dir != "inbound" && dir != "1") continue;
    if (allow ? (act != "allow" && act != "2") : (act != "block" && act != "4")) continue;
    rules.push_back(r);
  }
  return {ids, rules};
}

std::vector<std::string> configured_ranges(core::App& app) {
  std::vector<std::string> out;
  Json nets = app.settings.get("lan_networks", Json::array());
  if (!nets.is_array()) return out;
  for (const auto& n : nets) {
    if (!n.is_string()) continue;
    auto net = web::parse_ip_network(util::trim(n.get<std::string>()));
    if (!net) continue;
    std::string t = net->text();
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

std::vector<web::IpNetwork> remote_value_networks(const std::string& value) {
  const std::string t = util::trim(value);
  if (auto dash = t.find('-'); dash != std::string::npos) {
    auto a = web::parse_ip_address(util::trim(t.substr(0, dash)));
    auto b = web::parse_ip_address(util::trim(t.substr(dash + 1)));
    if (!a || !b) return {};
    auto nets = web::summarize_ip_range(*a, *b);
    return nets ? *nets : std::vector<web::IpNetwork>{};
  }
  auto n = web::parse_ip_network(t);
  if (!n) return {};
  return {*n};
}

std::vector<std::string> ranges_uncovered(const Json& data, const std::string& program,
                                          const std::vector<std::string>& ranges,
                                          const std::vector<std::string>& machine_ips) {
  Json rules = matched_program_rules(data, program).second;
  std::vector<std::pair<Json, Json>> remote;  // InstanceID -> RemoteAddress, first wins
  for (const auto& f : web::as_list(member(data, "address_filters"))) {
    if (!f.is_object() || !f.contains("InstanceID")) continue;
    Json id = f["InstanceID"];
    if (std::none_of(remote.begin(), remote.end(), [&](const auto& p) { return p.first == id; }))
      remote.emplace_back(id, member(f, "RemoteAddress"));
  }
  std::vector<web::IpNetwork> nets;
  bool local_subnet = false;
  for (const auto& r : rules) {
    Json id = member(r, "InstanceID");
    auto it = std::find_if(remote.begin(), remote.end(), [&](const auto& p) { return p.first == id; });
    if (it == remote.end()) return {};
    std::vector<std::string> items;
    for (const auto& item : web::as_list(it->second)) {
      std::string s = util::trim(item.is_string() ? item.get<std::string>() : item.is_null() ? "" : item.dump());
      if (!s.empty()) items.push_back(s);
    }
    if (items.empty()) return {};
    for (const auto& item : items) {
      const std::string low = util::to_lower(item);
      if (low == "any" || low == "*") return {};
      if (low == "localsubnet") {
        local_subnet = true;
        continue;
      }
      auto more = remote_value_networks(item);
      nets.insert(nets.end(), more.begin(), more.end());
    }
  }
  if (local_subnet)
    for (const auto& ip : machine_ips)
      if (auto n = web::parse_ip_network(ip + "/24")) nets.push_back(*n);
  std::vector<std::string> out;
  for (const auto& r : ranges) {
    auto w = web::parse_ip_network(util::trim(r));
    if (!w) continue;
    if (std::none_of(nets.begin(), nets.end(), [&](const web::IpNetwork& n) { return n.covers(*w); })) out.push_back(w->text());
  }
  return out;
}

Json blocking_rules(const Json& data, const std::string& program) {
  Json out = Json::array();
  for (const auto& r : matched_program_rules(data, program, "block").second) {
    const std::string p = util::to_lower(util::trim(web::member_text(r, "Protocol")));
    if (p.empty() || p == "6" || p == "256" || p == "tcp" || p == "any") out.push_back(r);
  }
  return out;
}

std::set<std::string> rule_profiles(const Json& rule) {
  const std::string p = util::to_lower(web::member_text(rule, "Profile"));
  if (p == "any" || p == "0" || p.empty() || p.find("any") != std::string::npos) return {"domain", "private", "public"};
  std::set<std::string> out;
  for (const char* n : {"domain", "private", "public"})
    if (p.find(n) != std::string::npos) out.insert(n);
  return out;
}

FirewallStatus firewall_verdict(const Json& data, const std::string& program, const std::string& iface,
                                const std::vector<std::string>& ranges, const std::vector<std::string>& machine_ips) {
  // Connected categories: alias -> profile name.
  std::vector<std::pair<std::string, std::string>> by_alias;
  for (const auto& p : web::as_list(member(data, "profiles"))) {
    if (!p.is_object()) continue;
    const std::string cat = util::to_lower(web::member_text(p, "NetworkCategory"));
    std::string key;
    if (cat.rfind("domain", 0) == 0) key = "domain";
    else if (cat == "private" || cat == "public") key = cat;
    else continue;
    const std::string alias = web::member_text(p, "InterfaceAlias");
    auto it = std::find_if(by_alias.begin(), by_alias.end(), [&](const auto& e) { return e.first == alias; });
    if (it != by_alias.end()) it->second = key;
    else by_alias.emplace_back(alias, key);
  }
  std::set<std::string> active;
  std::string scope = "every connected network";
  std::string scope_var;  // empty: every connected network, which the page words itself
  auto hit = std::find_if(by_alias.begin(), by_alias.end(), [&](const auto& e) { return e.first == iface; });
  if (!iface.empty() && hit != by_alias.end()) {
    active = {hit->second};
    scope = "'" + iface + "' (" + hit->second + ")";
    scope_var = scope;
  } else {
    for (const auto& e : by_alias) active.insert(e.second);
  }
  Json fwp = member(data, "fw_profiles");
  if (!fwp.is_object()) fwp = Json::object();
  Json states = member(fwp, "profiles");
  if (!states.is_object()) states = Json::object();
  if (active.empty()) {
    Json cur = member(fwp, "current");
    if (cur.is_array())
      for (const auto& n : cur)
        if (n.is_string()) active.insert(n.get<std::string>());
  }
  auto state_of = [&](const std::string& name, const char* field) {
    return states.contains(name) && states[name].is_object() && states[name].contains(field) ? states[name][field] : Json();
  };
  auto off = [&](const std::string& name) {
    Json on = state_of(name, "on");
    return on.is_boolean() && !on.get<bool>();
  };
  if (!active.empty() && std::all_of(active.begin(), active.end(), off))
    return {"allowed", "Windows Firewall is off for the " + joined(active) + " profile", {}, "lan_fw_off",
            Json{{"profiles", joined(active)}}};
  std::erase_if(active, off);
  std::set<std::string> walled;
  for (const auto& n : active)
    if (truthy(state_of(n, "block_all"))) walled.insert(n);
  if (!walled.empty())
    return {"block_all", "Block all incoming connections is on for the " + joined(walled) + " profile", {},
            "lan_fw_block_all", Json{{"profiles", joined(walled)}}};
  if (member(data, "fw_read") == Json("failed")) {
    Json err = member(data, "fw_error");
    std::string e = err.is_string() ? err.get<std::string>() : "";
    return {"unknown", "could not read the firewall rules: " + (e.empty() ? std::string("no answer") : e), {},
            e.empty() ? "lan_fw_unread_no_answer" : "lan_fw_unread", Json{{"error", e}}};
  }
  auto [ids, rules] = matched_program_rules(data, program, "allow");
  if (!ids.ids.empty() && web::as_list(member(data, "rules")).empty())
    return {"unknown", std::to_string(ids.ids.size()) + " firewall filter(s) matched but the rule lookup returned nothing",
            {}, "lan_fw_rules_empty", Json{{"count", ids.ids.size()}}};
  size_t blocking = 0;
  for (const auto& b : blocking_rules(data, program)) {
    if (active.empty()) {
      ++blocking;
      continue;
    }
    auto ps = rule_profiles(b);
    if (std::any_of(ps.begin(), ps.end(), [&](const std::string& n) { return active.count(n) > 0; })) ++blocking;
  }
  if (blocking)
    return {"blocked", std::to_string(blocking) + " block rule(s) for this program cover " + scope, {}, "lan_fw_blocked",
            Json{{"count", blocking}, {"scope", scope_var}}};
  if (rules.empty()) return {"missing", "no inbound allow rule for this program", {}, "lan_fw_missing", Json::object()};
  std::set<std::string> covered;
  for (const auto& r : rules) {
    auto ps = rule_profiles(r);
    covered.insert(ps.begin(), ps.end());
  }
  std::set<std::string> missing;
  for (const auto& n : active)
    if (!covered.count(n)) missing.insert(n);
  if (!missing.empty())
    return {"partial", "rules cover " + list_form(covered) + " but " + scope + " is " + list_form(active), {},
            "lan_fw_partial", Json{{"covered", list_form(covered)}, {"scope", scope_var}, {"active", list_form(active)}}};
  if (!ranges.empty() && data.is_object() && data.contains("address_filters")) {
    auto uncovered = ranges_uncovered(data, program, ranges, machine_ips);
    if (!uncovered.empty())
      return {"ranges", "The firewall rule does not cover " + util::join(uncovered, ", ") + " yet. Press Fix.", uncovered,
              "lan_fw_ranges", Json{{"ranges", util::join(uncovered, ", ")}}};
  }
  if (!active.empty())
    return {"allowed", std::to_string(rules.size()) + " rule(s) cover " + scope, {}, "lan_fw_allowed",
            Json{{"count", rules.size()}, {"scope", scope_var}}};
  return {"allowed", std::to_string(rules.size()) + " rule(s); no network category reported", {},
          "lan_fw_allowed_no_category", Json{{"count", rules.size()}}};
}

FirewallStatus firewall_status_full(core::App& app, const std::string& ip, bool fresh) {
  auto snap = lan_snapshot(app, fresh);
  if (!snap) return {"unknown", "could not query the Windows firewall", {}, "lan_fw_no_query", Json::object()};
  try {
    std::string iface;
    std::vector<std::string> machine_ips;
    bool found = false;
    for (const auto& a : web::as_list(member(*snap, "addresses"))) {
      const std::string addr = web::member_text(a, "IPAddress");
      machine_ips.push_back(addr);
      if (!found && !ip.empty() && addr == ip) {
        iface = web::member_text(a, "InterfaceAlias");
        found = true;
      }
    }
    auto ranges = configured_ranges(app);
    const Json* data = snap.get();
    Json merged;
    if (!ranges.empty() && !snap->contains("address_filters")) {
      auto details = lan_details_snapshot(app, fresh);
      if (details && !details->empty() && details->contains("address_filters")) {
        merged = *snap;
        merged["address_filters"] = (*details)["address_filters"];
        data = &merged;
      }
    }
    return firewall_verdict(*data, program_path(), iface, ranges, machine_ips);
  } catch (const std::exception& e) {
    log::debug(std::string("firewall evaluation failed: ") + e.what());
    return {"unknown", std::string(e.what()).substr(0, 120), {}, "", Json::object()};
  }
}

}  // namespace tollmark::net::lan
