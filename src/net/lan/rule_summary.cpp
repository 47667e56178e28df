// The one-line English summary of the firewall rules that concern the program.
#include <algorithm>
#include <tuple>

#include "net/lan/firewall.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"

namespace tollmark::net::lan {
namespace {

const char* const PRIVATE_WORDS = "private address ranges (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 100.64.0.0/10)";

std::vector<std::string> private_set() {
  std::vector<std::string> out;
  for (const auto& p : util::split(PRIVATE_RANGES, ',')) out.push_back(util::trim(p));
  return out;
}

std::string str_of(const Json& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string rules_words(const Json& data, const Json& rules, const char* one, const char* many) {
  std::vector<std::pair<Json, Json>> remote_by_id;
  for (const auto& f : web::as_list(data.is_object() && data.contains("address_filters") ? data["address_filters"] : Json())) {
    if (!f.is_object() || !f.contains("InstanceID") || f["InstanceID"].is_null()) continue;
    Json id = f["InstanceID"];
    if (std::none_of(remote_by_id.begin(), remote_by_id.end(), [&](const auto& p) { return p.first == id; }))
      remote_by_id.emplace_back(id, f.contains("RemoteAddress") ? f["RemoteAddress"] : Json());
  }
  std::vector<std::tuple<int, std::string, std::string, std::string>> entries;
  for (const auto& r : rules) {
    const std::string display = r.contains("DisplayName") ? str_of(r["DisplayName"]) : "";
    const std::string name = r.contains("Name") ? str_of(r["Name"]) : "";
    const std::string shown = !display.empty() ? display : !name.empty() ? name : LAN_FIREWALL_RULE_NAME;
    const bool own = display == LAN_FIREWALL_RULE_NAME || name == LAN_FIREWALL_RULE_NAME;
    std::vector<std::string> parts{profile_words(r.contains("Profile") ? r["Profile"] : Json())};
    Json id = r.contains("InstanceID") ? r["InstanceID"] : Json();
    auto it = std::find_if(remote_by_id.begin(), remote_by_id.end(), [&](const auto& p) { return p.first == id; });
    const std::string remote = remote_address_words(it == remote_by_id.end() ? Json() : it->second);
    if (!remote.empty()) parts.push_back("remote address: " + remote);
    entries.emplace_back(own ? 0 : 1, util::to_lower(shown), shown, util::join(parts, ", "));
  }
  std::sort(entries.begin(), entries.end());
  std::vector<std::pair<std::string, int>> groups;
  for (const auto& e : entries) {
    std::string text = "'" + std::get<2>(e) + "' (" + std::get<3>(e) + ")";
    if (!groups.empty() && groups.back().first == text) ++groups.back().second;
    else groups.emplace_back(text, 1);
  }
  std::vector<std::string> body;
  for (const auto& [text, count] : groups) body.push_back(count == 1 ? text : text + " x" + std::to_string(count));
  return std::string(rules.size() == 1 ? one : many) + ": " + util::join(body, "; ");
}

}  // namespace

std::string profile_words(const Json& profile) {
  const std::string raw = util::trim(str_of(profile));
  std::vector<std::string> toks;
  for (const auto& piece : util::split(raw, ',')) {
    std::string t = util::to_lower(util::trim(piece));
    if (!t.empty()) toks.push_back(t);
  }
  if (toks.empty() || std::find(toks.begin(), toks.end(), "any") != toks.end() || (toks.size() == 1 && toks[0] == "0"))
    return "any profile";
  std::vector<std::string> known;
  for (const char* n : {"domain", "private", "public"})
    if (std::find(toks.begin(), toks.end(), n) != toks.end()) known.push_back(n);
  if (known.size() != toks.size()) return "profile: " + raw;
  if (known.size() == 3) return "any profile";
  if (known.size() == 1) return known[0] + " profile";
  return known[0] + " and " + known[1] + " profiles";
}

std::string cidr_words(const std::string& value) {
  const std::string t = util::trim(value);
  auto slash = t.find('/');
  if (slash != std::string::npos && t.substr(slash + 1).find('.') != std::string::npos) {
    auto nets = remote_value_networks(t);
    if (nets.size() == 1) return nets[0].text();
  }
  return t;
}

std::string remote_address_words(const Json& remote) {
  std::vector<std::string> vals;
  for (const auto& v : web::as_list(remote)) {
    std::string s = util::trim(str_of(v));
    if (!s.empty()) vals.push_back(s);
  }
  if (vals.empty()) return {};
  std::set<std::string> lowered;
  for (const auto& v : vals) lowered.insert(util::to_lower(v));
  if (lowered == std::set<std::string>{"localsubnet"}) return "local subnet";
  if (lowered == std::set<std::string>{"any"} || lowered == std::set<std::string>{"*"}) return "any address";
  const auto priv = private_set();
  const std::set<std::string> priv_set(priv.begin(), priv.end());
  if (std::set<std::string>(vals.begin(), vals.end()) == priv_set) return PRIVATE_WORDS;
  std::vector<std::string> cidrs;
  for (const auto& v : vals) cidrs.push_back(cidr_words(v));
  auto all_in = [&](const std::vector<std::string>& list) {
    return std::all_of(priv.begin(), priv.end(),
                       [&](const std::string& p) { return std::find(list.begin(), list.end(), p) != list.end(); });
  };
  if (lowered.count("localsubnet") || all_in(cidrs)) {
    std::vector<std::string> out;
    if (lowered.count("localsubnet")) out.push_back("local subnet");
    std::vector<std::string> rest;
    for (const auto& v : vals)
      if (util::to_lower(v) != "localsubnet") rest.push_back(cidr_words(v));
    if (all_in(rest)) {
      out.push_back(PRIVATE_WORDS);
      std::erase_if(rest, [&](const std::string& r) { return priv_set.count(r) > 0; });
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return util::join(out, ", ");
  }
  return util::join(vals, ", ");
}

std::string firewall_rule_summary(const Json& data, const std::string& program) {
  Json rules = matched_program_rules(data, program).second;
  Json blocks = blocking_rules(data, program);
  std::vector<std::string> parts;
  if (!rules.empty()) parts.push_back(rules_words(data, rules, "Inbound rule", "Inbound rules"));
  if (!blocks.empty()) parts.push_back(rules_words(data, blocks, "Block rule", "Block rules"));
  return util::join(parts, ". ");
}

}  // namespace tollmark::net::lan
