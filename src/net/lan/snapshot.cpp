/*
 * Runs PowerShell scripts that read firewall and network facts, turns their JSON into one fixed
 * form and keeps the result in the snapshot cache. Both public readers go through read_snapshot,
 * which takes the lock for its kind, looks at the cache, then builds a script, runs it with run_ps
 * and hands the object to fw_normalize. That step replaces a failed COM read with netsh data and
 * lets fw_shape split each rule into linked records. Errors travel inside the data as `fwerr` or
 * as exceptions, which read_snapshot turns into a null result.
 */
#include "net/lan/snapshot.hpp"

#include <cmath>
#include <mutex>

#include "core/app.hpp"
#include "net/lan/netsh.hpp"
#include "platform/lan_tools.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8.hpp"
#include "web/lan_access.hpp"

namespace tollmark::net::lan {
namespace {

// One read of each kind at a time; a reader that waited finds the fresh cache.
struct SnapshotLocks {
  explicit SnapshotLocks(core::App&) {}
  // Separate locks, so a slow details read does not hold up a LAN read or the reverse.
  std::mutex lan, details;
};

// Reads a JSON value as a whole number, or nullopt when it is not one. Floats are cut toward zero
// (2.9 gives 2). Strings must be digits only, so "6" reads but "-1" and " 6" do not.
std::optional<long long> whole(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return static_cast<long long>(std::trunc(d));
  }
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return util::parse_int(s);
  }
  return std::nullopt;
}

// Missing keys and null both give an empty string. Numbers and nested values come back as their
// JSON text, so 6 gives "6".
std::string text_or_empty(const Json& obj, const char* key) {
  if (!obj.contains(key) || obj[key].is_null()) return {};
  const Json& v = obj[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
  return v.dump();
}

// Returns the cached record when it is young enough, otherwise runs the script and stores a new
// one. `fresh` skips the cache but still waits for the lock. A failed run stores nothing, so an
// earlier entry stays in place.
std::shared_ptr<const Json> read_snapshot(core::App& app, web::SnapshotKind kind, bool fresh, double max_age_s) {
  const bool details = kind == web::SnapshotKind::details;
  auto locks = app.service<SnapshotLocks>();
  std::unique_lock lk(details ? locks->details : locks->lan);
  // Taken after the wait for the lock, so the age test sees what another reader has just stored,
  // and before the script runs, so the stored age includes the time the script took.
  const double now = util::now_epoch();
  auto cached = web::snapshot_entry(app, kind);
  if (!fresh && cached.data && now - cached.at < max_age_s) return cached.data;
  try {
    const std::string program = program_path();
    Json data = run_ps(details ? details_ps_script(program) : ps_script(program));
    // An empty object has neither `fw` nor `fwerr`, and fw_normalize would return it without
    // rules. The added error text sends the LAN read to the netsh fallback instead.
    if (data.empty() && !details) data = Json{{"fwerr", "no output from PowerShell"}};
    auto out = std::make_shared<const Json>(fw_normalize(data, program));
    web::store_snapshot(app, kind, out, now);
    return out;
  } catch (const std::exception& e) {
    log::debug(std::string(details ? "LAN details snapshot failed: " : "LAN snapshot failed: ") + e.what());
    return nullptr;
  }
}

}  // namespace

std::string program_path() {
  std::string exe = platform::running_exe();
  return exe;
}

// Builds the script part that sets $fw and $fwerr. Quotes are doubled because the path sits in a
// single-quoted PowerShell string: C:\Bob's\a.exe becomes 'C:\Bob''s\a.exe'. The leaf is
// lower-cased because EndsWith compares case. Rules match on the end of their path, so a
// same-named program in another folder matches too. The catch block never leaves $fwerr empty,
// since fw_normalize takes an empty text as success.
std::string fw_com_ps(const std::string& program) {
  const std::string p = util::replace_all(program, "'", "''");
  auto cut = p.find_last_of("/\\");
  const std::string leaf = util::to_lower(cut == std::string::npos ? p : p.substr(cut + 1));
  return "$prog = '" + p + "'; $leaf = '" + leaf +
         "'; "
         "$fw = @(); "
         "$fwerr = ''; "
         "try { "
         "$ErrorActionPreference = 'Stop'; "
         "$pol = New-Object -ComObject HNetCfg.FwPolicy2; "
         "$fw = @($pol.Rules | Where-Object { $_.Direction -eq 1 -and $_.ApplicationName -and "
         "$_.ApplicationName.ToLower().EndsWith($leaf) } | ForEach-Object { "
         "@{n=[string]$_.Name; app=[Environment]::ExpandEnvironmentVariables([string]$_.ApplicationName); "
         "act=[int]$_.Action; en=[bool]$_.Enabled; prof=[int]$_.Profiles; proto=[int]$_.Protocol; "
         "ra=[string]$_.RemoteAddresses} }) } "
         "catch { "
         "$fwerr = [string]$_.Exception.Message; if (-not $fwerr) { $fwerr = 'failed' } } "
         "finally { $ErrorActionPreference = 'Continue' }; ";
}

// Profile masks are read in their own try block, so a failure there only makes $fwst null and
// keeps the rules. The loop adds up profile bits: domain (1) and public (4) on gives on=5.
// NetworkCategory is turned into text because ConvertTo-Json would print the enum as a number.
// Loopback and link-local addresses are left out.
std::string ps_script(const std::string& program) {
  return fw_com_ps(program) +
         "$fwst = $null; "
         "try { "
         "$ErrorActionPreference = 'Stop'; "
         "$pol2 = New-Object -ComObject HNetCfg.FwPolicy2; "
         "$fwst = @{cur=[int]$pol2.CurrentProfileTypes; on=0; ba=0}; "
         "foreach ($b in 1,2,4) { if ($pol2.FirewallEnabled($b)) { $fwst.on += $b }; if "
         "($pol2.BlockAllInboundTraffic($b)) { $fwst.ba += $b } } } "
         "catch { $fwst = $null } "
         "finally { $ErrorActionPreference = 'Continue' }; "
         "$p = @(Get-NetConnectionProfile -ErrorAction SilentlyContinue | Select-Object "
         "InterfaceAlias,@{n='NetworkCategory';e={$_.NetworkCategory.ToString()}}); "
         "$a = @(Get-NetIPAddress -AddressFamily IPv4 -ErrorAction SilentlyContinue | Where-Object { $_.IPAddress "
         "-notlike '169.254.*' -and $_.IPAddress -notlike '127.*' } | Select-Object "
         "InterfaceAlias,IPAddress,PrefixLength); "
         "@{fw=$fw; fwerr=$fwerr; fwst=$fwst; profiles=$p; addresses=$a} | ConvertTo-Json -Depth 3 -Compress";
}

// Prints no `fwst`, so fw_normalize adds no `fw_profiles` to a details record.
std::string details_ps_script(const std::string& program) {
  return fw_com_ps(program) +
         "$m = @(Get-NetAdapter -ErrorAction SilentlyContinue | Select-Object Name,MacAddress); "
         "@{fw=$fw; fwerr=$fwerr; adapters=$m} | ConvertTo-Json -Depth 3 -Compress";
}

Json run_ps(const std::string& script) {
  auto r = platform::run_powershell(script, POWERSHELL_TIMEOUT_S);
  if (!r.started) throw std::runtime_error(r.error);
  // The text spells out the value of POWERSHELL_TIMEOUT_S; change both together.
  if (r.timed_out) throw std::runtime_error("PowerShell did not answer within 25 seconds");
  std::string text = util::trim(util::valid_utf8(r.out));
  if (text.empty()) text = "{}";
  Json v = util::parse_json(text);
  return v.is_object() ? v : Json::object();
}

std::string profile_mask_words(const Json& mask) {
  auto n = whole(mask);
  // All three low bits set means every profile, whatever higher bits are set. A mask that is
  // missing, unreadable or not positive also reads as "Any"; 3 gives "Domain, Private".
  if (!n || *n <= 0 || ((*n & 7) == 7)) return "Any";
  std::vector<std::string> words;
  if (*n & 1) words.push_back("Domain");
  if (*n & 2) words.push_back("Private");
  if (*n & 4) words.push_back("Public");
  return util::join(words, ", ");
}

// Splits each rule into three records that share an InstanceID. The id uses the position in the
// input, so skipped entries leave gaps but ids stay unique.
Json fw_shape(const Json& raw_rules) {
  Json filters = Json::array(), rules = Json::array(), address_filters = Json::array();
  Json list = web::as_list(raw_rules);
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& r = list[i];
    if (!r.is_object()) continue;
    const std::string id = "fw" + std::to_string(i);
    // -1 stands for a missing or unreadable action and ends up as "Other", never as "Block", which
    // is 0.
    const long long act = r.contains("act") ? whole(r["act"]).value_or(-1) : -1;
    filters.push_back(Json{{"InstanceID", id}, {"Program", expand_env(text_or_empty(r, "app"))}});
    bool enabled = false;
    if (r.contains("en")) {
      const Json& en = r["en"];
      // Accepts true, the number 1 and the texts "true" and "True"; other values count as
      // disabled.
      enabled = (en.is_boolean() && en.get<bool>()) || (en.is_number() && !en.is_boolean() && en.get<double>() == 1) ||
                (en.is_string() && (en.get<std::string>() == "true" || en.get<std::string>() == "True"));
    }
    std::string name = text_or_empty(r, "n");
    std::string proto;
    if (r.contains("proto") && !r["proto"].is_null()) proto = r["proto"].is_string() ? r["proto"].get<std::string>() : r["proto"].dump();
    rules.push_back(Json{{"InstanceID", id},
                         {"Name", name},
                         {"DisplayName", name},
                         {"Enabled", enabled ? "True" : "False"},
                         {"Direction", "Inbound"},
                         {"Action", act == 1 ? "Allow" : act == 0 ? "Block" : "Other"},
                         {"Profile", profile_mask_words(r.contains("prof") ? r["prof"] : Json())},
                         {"Protocol", proto}});
    Json remote = Json::array();
    for (const auto& piece : util::split(text_or_empty(r, "ra"), ',')) {
      std::string p = util::trim(piece);
      if (!p.empty()) remote.push_back(p);
    }
    address_filters.push_back(Json{{"InstanceID", id}, {"RemoteAddress", remote}});
  }
  return Json{{"filters", filters}, {"rules", rules}, {"address_filters", address_filters}};
}

// Adds the shaped rules and `fw_read` ("com", "netsh" or "failed") to a copy of the data. Callers
// can pass their own `netsh` and `profiles` functions; empty ones select the built-in netsh
// readers.
Json fw_normalize(const Json& data, const std::string& program, NetshRules netsh, NetshProfiles profiles) {
  Json out = data.is_object() ? data : Json::object();
  if (out.contains("fwst")) {
    // A null `fwst` still counts as present, so a failed mask read can reach the netsh fallback;
    // `fw_profiles` is null when that gives nothing either.
    auto states = fw_profiles_from_masks(out["fwst"]);
    if (!states) states = profiles ? profiles() : netsh_profiles();
    out["fw_profiles"] = states ? *states : Json();
  }
  if (!out.contains("fw") && !out.contains("fwerr")) return out;
  const std::string err = out.contains("fwerr") && out["fwerr"].is_string() ? out["fwerr"].get<std::string>() : "";
  std::optional<Json> raw;
  if (out.contains("fw") && !out["fw"].is_null()) raw = out["fw"];
  std::string source = "com";
  // An error text outweighs any `fw` list that came with it: the rules are then taken from netsh
  // alone.
  if (!err.empty()) {
    log::info("firewall read through COM failed: " + err.substr(0, 200));
    raw = netsh ? netsh(program) : netsh_rules(program);
    source = "netsh";
  }
  // No rule list at all is marked "failed", which keeps it apart from a successful read that found
  // no rules.
  if (!raw) {
    out["filters"] = Json::array();
    out["rules"] = Json::array();
    out["fw_read"] = "failed";
    out["fw_error"] = err.substr(0, 200);
    return out;
  }
  Json shaped = fw_shape(*raw);
  for (const auto& [k, v] : shaped.items()) out[k] = v;
  out["fw_read"] = source;
  return out;
}

std::shared_ptr<const Json> lan_snapshot(core::App& app, bool fresh, double max_age_s) {
  return read_snapshot(app, web::SnapshotKind::lan, fresh, max_age_s);
}

std::shared_ptr<const Json> lan_details_snapshot(core::App& app, bool fresh, double max_age_s) {
  return read_snapshot(app, web::SnapshotKind::details, fresh, max_age_s);
}

}  // namespace tollmark::net::lan
