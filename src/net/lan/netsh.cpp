#include "net/lan/netsh.hpp"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/lan_tools.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/console_text.hpp"

extern char** environ;

namespace tollmark::net::lan {
namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::string norm = util::replace_all(util::replace_all(text, "\r\n", "\n"), "\r", "\n");
  return util::split(norm, '\n');
}

std::optional<std::string> env_ci(const std::string& name) {
  const std::string want = util::to_lower(name);
  for (char** e = environ; e && *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    if (util::to_lower(entry.substr(0, eq)) == want) return entry.substr(eq + 1);
  }
  return std::nullopt;
}

// Runs of slashes or backslashes become one "/", trimmed, lower case.
std::string norm_path(const std::string& p) {
  std::string out;
  for (char c : expand_env(p)) {
    if (c == '/' || c == '\\') {
      if (out.empty() || out.back() != '/') out += '/';
    } else {
      out += c;
    }
  }
  return util::to_lower(util::trim(out));
}

std::optional<long long> whole(const Json& v) {
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) return util::parse_int(util::trim(v.get<std::string>()));
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::string expand_env(const std::string& path) {
  std::string out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '%') {
      auto close = path.find('%', i + 1);
      if (close != std::string::npos && close > i + 1) {
        const std::string name = path.substr(i + 1, close - i - 1);
        if (auto v = env_ci(name)) out += *v;
        else out += path.substr(i, close - i + 1);
        i = close + 1;
        continue;
      }
    }
    out += path[i++];
  }
  return out;
}

std::optional<Json> parse_netsh_rules(const std::string& text, const std::string& program) {
  if (text.find("Rule Name:") == std::string::npos) {
    if (text.find("No rules match") != std::string::npos) return Json::array();
    return std::nullopt;
  }
  const std::string want = norm_path(program);
  std::vector<std::vector<std::pair<std::string, std::string>>> blocks;
  for (const auto& line : split_lines(text)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = util::trim(line.substr(0, colon)), value = util::trim(line.substr(colon + 1));
    if (key == "Rule Name") {
      blocks.push_back({{key, value}});
    } else if (!blocks.empty()) {
      auto& b = blocks.back();
      bool replaced = false;
      for (auto& kv : b)
        if (kv.first == key) {
          kv.second = value;
          replaced = true;
        }
      if (!replaced) b.emplace_back(key, value);
    }
  }
  Json out = Json::array();
  for (const auto& b : blocks) {
    auto get = [&](const char* k) -> std::optional<std::string> {
      for (const auto& kv : b)
        if (kv.first == k) return kv.second;
      return std::nullopt;
    };
    if (norm_path(get("Program").value_or("")) != want) continue;
    const std::string action = util::to_lower(get("Action").value_or(""));
    const std::string enabled = util::to_lower(get("Enabled").value_or(""));
    if ((action != "allow" && action != "block" && action != "bypass") || (enabled != "yes" && enabled != "no"))
      return std::nullopt;
    int prof = 0;
    for (const auto& piece : util::split(util::to_lower(get("Profiles").value_or("")), ',')) {
      std::string p = util::trim(piece);
      if (p == "domain") prof |= 1;
      else if (p == "private") prof |= 2;
      else if (p == "public") prof |= 4;
      else if (p == "any") prof |= 7;
    }
    const std::string proto_text = util::to_lower(util::trim(get("Protocol").value_or("Any")));
    long long proto = 256;
    if (proto_text == "any") proto = 256;
    else if (proto_text == "tcp") proto = 6;
    else if (proto_text == "udp") proto = 17;
    else if (proto_text == "icmpv4") proto = 1;
    else if (proto_text == "icmpv6") proto = 58;
    else if (!proto_text.empty() && proto_text.find_first_not_of("0123456789") == std::string::npos &&
             proto_text.size() < 10)
      proto = std::stoll(proto_text);
    const std::string remote = util::trim(get("RemoteIP").value_or("Any"));
    out.push_back(Json{{"n", get("Rule Name").value_or("")},
                       {"app", get("Program").value_or("")},
                       {"act", action == "allow" ? 1 : action == "block" ? 0 : 2},
                       {"en", enabled == "yes"},
                       {"prof", prof == 0 ? 7 : prof},
                       {"proto", proto},
                       {"ra", util::to_lower(remote) == "any" ? "*" : remote}});
  }
  return out;
}

std::optional<Json> netsh_rules(const std::string& program) {
  try {
    auto r = platform::run_netsh({"advfirewall", "firewall", "show", "rule", "name=all", "dir=in", "verbose"},
                                 NETSH_RULES_TIMEOUT_S);
    if (!r.started) throw std::runtime_error(r.error);
    if (r.timed_out) throw std::runtime_error("netsh did not answer within 25 seconds");
    const std::string text = web::decode_console_output(r.out, platform::console_oem_code_page());
    if (r.exit_code != 0 && text.find("No rules match") == std::string::npos) {
      log::debug("netsh firewall read failed (" + std::to_string(r.exit_code) + "): " + text.substr(0, 200));
      return std::nullopt;
    }
    return parse_netsh_rules(text, program);
  } catch (const std::exception& e) {
    log::debug(std::string("netsh firewall read failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<Json> parse_netsh_profiles(const std::string& text) {
  Json profiles = Json::object();
  std::string current;
  for (const auto& line : split_lines(text)) {
    size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    const std::string rest = line.substr(i);
    bool header = false;
    for (const char* word : {"Domain", "Private", "Public"}) {
      const std::string h = std::string(word) + " Profile Settings:";
      if (rest.rfind(h, 0) == 0) {
        current = util::to_lower(word);
        profiles[current] = Json::object();
        header = true;
        break;
      }
    }
    if (header || current.empty()) continue;
    for (const char* key : {"State", "Firewall Policy"}) {
      const std::string k = key;
      if (rest.rfind(k, 0) != 0 || rest.size() <= k.size() || !is_space(rest[k.size()])) continue;
      size_t v = k.size();
      while (v < rest.size() && is_space(rest[v])) ++v;
      size_t e = v;
      while (e < rest.size() && !is_space(rest[e])) ++e;
      if (e == v) continue;
      const std::string token = util::to_lower(rest.substr(v, e - v));
      if (k == "State") profiles[current]["on"] = token == "on" ? Json(true) : token == "off" ? Json(false) : Json();
      else profiles[current]["block_all"] = token.rfind("blockinboundalways", 0) == 0;
      break;
    }
  }
  if (profiles.empty()) return std::nullopt;
  Json current_list = Json::array();
  for (const auto& [name, st] : profiles.items()) {
    if (!st.contains("on") || !st["on"].is_boolean() || !st.contains("block_all")) return std::nullopt;
    current_list.push_back(name);
  }
  return Json{{"profiles", profiles}, {"current", current_list}};
}

std::optional<Json> netsh_profiles() {
  try {
    auto r = platform::run_netsh({"advfirewall", "show", "currentprofile"}, NETSH_PROFILES_TIMEOUT_S);
    if (!r.started) throw std::runtime_error(r.error);
    if (r.timed_out) throw std::runtime_error("netsh did not answer within 15 seconds");
    if (r.exit_code != 0) return std::nullopt;
    return parse_netsh_profiles(web::decode_console_output(r.out, platform::console_oem_code_page()));
  } catch (const std::exception& e) {
    log::debug(std::string("netsh profile read failed: ") + e.what());
    return std::nullopt;
  }
}

std::optional<Json> fw_profiles_from_masks(const Json& st) {
  if (!st.is_object()) return std::nullopt;
  if (!st.contains("on") || !st.contains("ba") || !st.contains("cur")) return std::nullopt;
  auto on = whole(st["on"]), ba = whole(st["ba"]), cur = whole(st["cur"]);
  if (!on || !ba || !cur) return std::nullopt;
  Json profiles = Json::object(), current = Json::array();
  for (auto [name, bit] : {std::pair{"domain", 1}, std::pair{"private", 2}, std::pair{"public", 4}}) {
    profiles[name] = Json{{"on", (*on & bit) != 0}, {"block_all", (*ba & bit) != 0}};
    if (*cur & bit) current.push_back(name);
  }
  return Json{{"profiles", profiles}, {"current", current}};
}

}  // namespace tollmark::net::lan
