// GET and PUT /api/settings.
#include "jobs/art_folders/settings_routes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/database.hpp"
#include "core/services.hpp"
#include "core/settings_save.hpp"
#include "db/printer_names.hpp"
#include "db/storage.hpp"
#include "jobs/art_folders/settings_bounds.hpp"
#include "jobs/part_routes/seed_routes.hpp"
#include "prep/parts_root.hpp"
#include "isi/ink_profiles.hpp"
#include "isi/isi_naming.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "isi/media_types.hpp"
#include "rip/presets/preset_records.hpp"
#include "rip/presets/preset_watcher.hpp"
#include "isi/printer_name.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "core/http.hpp"
#include "core/i18n.hpp"
#include "web/lan_network_entries.hpp"
#include "web/modes.hpp"
#include "web/request_origin.hpp"
#include "web/request_text.hpp"
#include "settings/settings_defaults.hpp"
#include "setup/wizard/legal_texts.hpp"

namespace tollmark::jobs {

namespace {

Json setting_or(const Json& cfg, const char* key, Json fallback) {
  auto it = cfg.find(key);
  return it == cfg.end() ? fallback : *it;
}

// --- GET ------------------------------------------------------------------------------------------

core::Response get_settings(core::App& app, const core::Request& req) {
  Json cfg = app.settings.snapshot();
  rip::normalize_preset_records(cfg);  // the current shape, in this copy only
  std::vector<std::string> categories;
  for (const auto& name : isi::media_type_names(cfg)) categories.push_back(name);  // std::set: byte order
  int64_t history_jobs = 0;
  int64_t history_bytes = 0;
  try {
    std::tie(history_jobs, history_bytes) = db::history_size(app);
  } catch (const std::exception& e) {
    log::warning(std::string("Settings: could not read the job history size: ") + e.what());
  }
  Json tokens = Json::array();
  for (auto t : isi::ISI_NAMING_TOKENS) tokens.push_back(std::string(t));
  const Json currency = setting_or(cfg, "ink_currency", nullptr);
  Json lan = setting_or(cfg, "lan_networks", Json::array());
  if (!lan.is_array()) lan = util::truthy(lan) ? Json::array({lan}) : Json::array();
  const Json printer_name = setting_or(cfg, "printer_name", "");

  Json out = Json::object();
  for (const char* key : {"onyx_root", "onyx_exe_path", "art_source", "isi_output_folder"})
    out[key] = setting_or(cfg, key, "");
  for (const char* key : {"media_printer_folders", "media_rotations", "media_colors"})
    out[key] = setting_or(cfg, key, Json::object());
  out["pinned_parts"] = setting_or(cfg, "pinned_parts", Json::array());
  out["ink_prices"] = setting_or(cfg, "ink_prices", settings::default_config()["ink_prices"]);
  out["ink_currency"] = currency.is_string() && !currency.get<std::string>().empty() ? currency : Json("usd");
  out["alert_color"] = setting_or(cfg, "alert_color", "#dc3545");
  out["alert_volume"] = setting_or(cfg, "alert_volume", 80);
  out["scan_code_enabled"] = setting_or(cfg, "scan_code_enabled", false);
  out["scan_code_folder"] = setting_or(cfg, "scan_code_folder", "");
  out["scan_code_part_map"] = setting_or(cfg, "scan_code_part_map", Json::object());
  out["isi_naming_template"] = setting_or(cfg, "isi_naming_template", std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE));
  out["isi_naming_tokens"] = tokens;
  out["categories"] = categories;
  out["parts_root"] = prep::autoprep_resolve_parts_root(app).value_or("");
  out["autoprep_parts_root"] = setting_or(cfg, "autoprep_parts_root", "");
  out["usage_analytics"] = util::truthy(setting_or(cfg, "usage_analytics", false));
  out["site_pulse"] = util::truthy(setting_or(cfg, "site_pulse", true));
  out["eula_accepted_version"] = setting_or(cfg, "eula_accepted_version", "");
  out["eula_accepted_at"] = setting_or(cfg, "eula_accepted_at", "");
  out["eula_version"] = setup::bundled_eula_version(app);
  out["eula_needs_accept"] = setup::eula_gate_needed(app);
  out["lan_networks"] = lan;
  out["printer_name"] = util::truthy(printer_name) ? printer_name : Json("");
  out["printer_display_name"] = isi::printer_display_name(app.settings);
  out["hostname"] = isi::host_display_name();
  out["history_jobs"] = history_jobs;
  out["history_db_bytes"] = history_bytes;
  // The folders and programs above change only from this PC; the page shows them read-only elsewhere.
  out["caller_is_this_pc"] = web::request_from_this_pc(app, req);
  return core::Response::json(out);
}

// --- PUT: checks ----------------------------------------------------------------------------------

// A refusal whose translated text carries one filled placeholder, with the code its key gives.
[[noreturn]] void refuse(core::App& app, const core::Request& req, const std::string& key,
                         const std::string& name = "", const std::string& value = "") {
  std::string text = web::tr(app, &req, key);
  if (!name.empty()) text = core::fill(text, Json{{name, value}});
  throw core::HttpError(400, text, core::error_code_for(key, 400));
}

[[noreturn]] void invalid_field(const std::string& key) {
  throw core::HttpError(400, "err_invalid_field", "", Json{{"field", key}});
}

// The value as text for the steps that take "a text or a false value": false values give "".
std::string text_or_empty(const Json& v, const std::string& key) {
  if (v.is_string()) return v.get<std::string>();
  if (!util::truthy(v)) return "";
  invalid_field(key);
}

std::string required_text(const Json& v, const std::string& key) {
  if (!v.is_string()) invalid_field(key);
  return v.get<std::string>();
}

// A map of part names to texts (or to numbers): anything else refuses the key, as do more entries
// than `room` or a text longer than `text_max` bytes.
void check_map_values(const Json& v, const std::string& key, bool numbers, size_t room, size_t text_max) {
  check_setting_count(key, v.size(), room);
  for (const auto& [part, value] : v.items()) {
    (void)part;
    if (numbers ? !(value.is_number() && std::isfinite(value.get<double>())) : !value.is_string()) invalid_field(key);
    if (!numbers) check_setting_length(key, value.get_ref<const std::string&>(), text_max);
  }
}

// What a request will change, worked out before anything is applied.
struct SettingsChange {
  Json values = Json::object();          // key -> new value, written as they stand
  Json ink_tables = Json::object();      // currency -> new price table, merged over the stored ones
  bool ink_prices = false;
  std::optional<std::string> printer_name;
  std::optional<bool> usage_analytics;
  std::optional<bool> site_pulse;
  bool changed = false;
  void set(const std::string& key, Json value) {
    values[key] = std::move(value);
    changed = true;
  }
};

Json price_table(core::App& app, const core::Request& req, const Json& sent) {
  Json table = Json::object();
  for (const auto& [ink, price] : sent.items()) {
    if (std::find(isi::ALL_INK_DB_CHANNELS.begin(), isi::ALL_INK_DB_CHANNELS.end(), ink) ==
        isi::ALL_INK_DB_CHANNELS.end())
      continue;
    auto n = finite_number(price);
    if (!n) refuse(app, req, "err_invalid_number");
    table[ink] = round_price(*n);
  }
  return table;
}

std::vector<std::string> lan_items(const Json& v) {
  std::vector<std::string> out;
  if (v.is_string()) {
    for (auto part : util::split(v.get<std::string>(), ',')) out.push_back(std::string(part));
    return out;
  }
  for (const auto& item : v)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

SettingsChange check_settings(core::App& app, const core::Request& req, const Json& body) {
  SettingsChange c;
  auto named = [&body](const char* key) { return body.contains(key); };
  const Json stored = app.settings.snapshot();
  const size_t part_room = part_map_room(stored);

  std::string currency;
  if (named("ink_currency")) {
    const Json& v = body["ink_currency"];
    std::string sent = v.is_string() ? v.get<std::string>() : util::truthy(v) ? util::py_dumps(v) : "";
    currency = util::to_lower(util::trim(sent));
    if (!is_currency_code(currency)) refuse(app, req, "err_invalid_currency", "code", sent);
  }
  if (named("printer_name")) {
    std::string name = util::trim(text_or_empty(body["printer_name"], "printer_name"));
    if (!name.empty() && !isi::printer_name_ok(name)) refuse(app, req, "err_printer_name_invalid");
    c.printer_name = name;
    c.changed = true;
  }
  if (named("ink_currency")) c.set("ink_currency", currency);
  for (const char* key : {"onyx_root", "onyx_exe_path", "art_source", "isi_output_folder", "autoprep_parts_root"})
    if (named(key)) {
      std::string folder = util::trim(required_text(body[key], key));
      check_setting_length(key, folder, SETTING_FOLDER_MAX_BYTES);
      c.set(key, std::move(folder));
    }
  for (const char* key : {"media_printer_folders", "media_rotations", "media_colors"}) {
    if (!named(key) || !body[key].is_object()) continue;
    const std::string name = key;
    check_map_values(body[key], key, name == "media_rotations", part_room,
                     name == "media_colors" ? SETTING_COLOR_MAX_BYTES : SETTING_FOLDER_MAX_BYTES);
    c.set(key, body[key]);
  }
  if (named("pinned_parts") && body["pinned_parts"].is_array()) {
    Json parts = Json::array();
    for (const auto& p : body["pinned_parts"])
      if (p.is_string()) parts.push_back(p);
    check_setting_count("pinned_parts", parts.size(), part_room);
    c.set("pinned_parts", parts);
  }
  if (named("alert_color") && body["alert_color"].is_string()) {
    std::string color = util::trim(body["alert_color"].get<std::string>());
    check_setting_length("alert_color", color, SETTING_COLOR_MAX_BYTES);
    c.set("alert_color", std::move(color));
  }
  if (named("alert_volume")) {
    auto n = finite_number(body["alert_volume"]);
    if (!n) refuse(app, req, "err_invalid_number");
    c.set("alert_volume", static_cast<int64_t>(std::clamp(std::trunc(*n), 0.0, 100.0)));
  }
  if (named("scan_code_enabled")) c.set("scan_code_enabled", util::truthy(body["scan_code_enabled"]));
  if (named("scan_code_folder")) {
    std::string folder = util::trim(required_text(body["scan_code_folder"], "scan_code_folder"));
    check_setting_length("scan_code_folder", folder, SETTING_FOLDER_MAX_BYTES);
    c.set("scan_code_folder", std::move(folder));
  }
  if (named("scan_code_part_map") && body["scan_code_part_map"].is_object()) {
    // Both sides are part names, held to the part-name rule when stored (which names the entry);
    // the bound here only keeps a text far past any name from being looked at.
    check_map_values(body["scan_code_part_map"], "scan_code_part_map", false, part_room, SETTING_FOLDER_MAX_BYTES);
    c.set("scan_code_part_map", body["scan_code_part_map"]);
  }
  if (named("ink_prices") && body["ink_prices"].is_object()) {
    const Json& sent = body["ink_prices"];
    for (const auto& [code, table] : sent.items()) {
      (void)table;
      if (!is_currency_code(code)) refuse(app, req, "err_invalid_currency", "code", code);
    }
    for (const auto& [code, table] : sent.items())
      if (table.is_object()) c.ink_tables[code] = price_table(app, req, table);
    // The stored tables are kept beside the sent ones.
    size_t tables = c.ink_tables.size();
    if (auto it = stored.find("ink_prices"); it != stored.end() && it->is_object())
      for (const auto& [code, table] : it->items())
        if (!c.ink_tables.contains(code)) ++tables;
    check_setting_count("ink_prices", tables, INK_PRICE_CURRENCIES_MAX);
    c.ink_prices = true;
    c.changed = true;
  }
  if (named("onboarding_completed")) c.set("onboarding_completed", util::truthy(body["onboarding_completed"]));
  if (named("usage_analytics")) {
    c.usage_analytics = web::body_bool(body, "usage_analytics");
    c.changed = true;
  }
  if (named("site_pulse")) {
    c.site_pulse = util::truthy(body["site_pulse"]);
    c.changed = true;
  }
  if (named("isi_naming_template")) {
    std::string tmpl = util::trim(text_or_empty(body["isi_naming_template"], "isi_naming_template"));
    check_setting_length("isi_naming_template", tmpl, SETTING_TEMPLATE_MAX_BYTES);
    auto check = isi::validate_isi_template(tmpl);
    if (!check.ok) refuse(app, req, "err_invalid_naming_template", "reason", check.reason);
    c.set("isi_naming_template", tmpl);
  }
  if (named("lan_networks") && (body["lan_networks"].is_string() || body["lan_networks"].is_array())) {
    Json nets = Json::array();
    const std::vector<std::string> items = lan_items(body["lan_networks"]);
    check_setting_count("lan_networks", items.size(), LAN_NETWORKS_MAX);
    for (const auto& raw : items) {
      std::string item = util::trim(raw);
      if (item.empty()) continue;
      const web::LanNetworkEntry entry = web::check_lan_network(item);
      if (entry.verdict == web::LanNetworkEntry::Verdict::not_a_network)
        refuse(app, req, "err_lan_network_invalid", "value", item);
      if (!entry.ok()) refuse(app, req, "err_lan_network_not_private", "value", item);
      nets.push_back(entry.canonical);
    }
    c.set("lan_networks", nets);
  }
  return c;
}

// The settings that choose a folder or a program of this PC: only this PC changes them.
constexpr const char* PC_CHOICE_KEYS[] = {"onyx_root",        "onyx_exe_path",          "art_source",
                                          "isi_output_folder", "autoprep_parts_root",   "scan_code_folder",
                                          "media_printer_folders"};

// For a caller other than this PC: takes out of the change every folder or program it would change,
// and every answer of setup (setup finished, the two consents), and returns their keys (a value
// sent as it is stored is no change); the rest is still taken.
std::vector<std::string> take_out_pc_choices(core::App& app, const core::Request& req, SettingsChange& c) {
  std::vector<std::string> refused;
  if (web::request_from_this_pc(app, req)) return refused;
  const Json stored = app.settings.snapshot();
  for (const char* key : PC_CHOICE_KEYS) {
    if (!c.values.contains(key)) continue;
    const Json& sent = c.values[key];
    Json now = setting_or(stored, key, sent.is_string() ? Json("") : Json::object());
    if (now.is_string()) now = util::trim(now.get<std::string>());
    if (sent == now) continue;
    refused.push_back(key);
    c.values.erase(key);
  }
  if (c.values.contains("onboarding_completed") &&
      c.values["onboarding_completed"] != Json(util::truthy(setting_or(stored, "onboarding_completed", false)))) {
    refused.push_back("onboarding_completed");
    c.values.erase("onboarding_completed");
  }
  if (c.usage_analytics && *c.usage_analytics != util::truthy(setting_or(stored, "usage_analytics", false))) {
    refused.push_back("usage_analytics");
    c.usage_analytics.reset();
  }
  if (c.site_pulse && *c.site_pulse != util::truthy(setting_or(stored, "site_pulse", true))) {
    refused.push_back("site_pulse");
    c.site_pulse.reset();
  }
  if (!refused.empty())
    log::warning("Settings: " + util::join(refused, ", ") + " from " + req.remote_addr + " not changed: set on this PC only");
  if (c.values.empty() && !c.printer_name && !c.ink_prices && !c.usage_analytics && !c.site_pulse) c.changed = false;
  return refused;
}

// --- PUT: applying --------------------------------------------------------------------------------

// Keeps both the name this PC was known by and the one it is known by now, once the new one is
// saved: a refused save records nothing. The name is saved by then, so a database that will not
// take the record is logged and told beside the save's success, not answered as a refused save
// (the name in use always counts as this PC's, and the start records it). False when not recorded.
bool record_printer_names(core::App& app, const std::string& before, const std::string& new_name) {
  const std::string after = new_name.empty() ? isi::host_display_name() : new_name;
  try {
    auto conn = app.db.connect();
    core::Transaction tx(conn);
    db::record_own_printer_name(conn, before);
    db::record_own_printer_name(conn, after);
    tx.commit();
    return true;
  } catch (const std::exception& e) {
    log::warning("The printer names were not recorded: " + std::string(e.what()));
    return false;
  }
}

// Applies the change and saves it; a save that fails leaves the settings as they were and is answered.
void apply_settings(core::App& app, const SettingsChange& c) {
  core::change_and_save_settings(app, [&](Json& doc) {
    for (const auto& [key, value] : c.values.items()) doc[key] = value;
    if (c.printer_name) doc["printer_name"] = *c.printer_name;
    if (c.ink_prices) {
      Json prices = doc.contains("ink_prices") && doc["ink_prices"].is_object()
                        ? doc["ink_prices"]
                        : Json{{"usd", Json::object()}, {"jpy", Json::object()}, {"eur", Json::object()}};
      for (const auto& [code, table] : c.ink_tables.items()) prices[code] = table;
      doc["ink_prices"] = prices;
    }
    if (c.usage_analytics) web::set_usage_analytics(app, doc, *c.usage_analytics);
    if (c.site_pulse) setup::set_site_pulse(app, doc, *c.site_pulse);
  });
}

core::Response update_settings(core::App& app, core::Request& req) {
  Json body = Json::object();
  if (!util::trim(req.body).empty()) {
    auto parsed = util::lenient_parse(req.body);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) invalid_field("body");
    if (parsed->is_object()) body = std::move(*parsed);
  }
  SettingsChange change = check_settings(app, req, body);
  const std::vector<std::string> refused = take_out_pc_choices(app, req, change);
  const std::string printer_before = isi::printer_display_name(app.settings);
  const bool new_folder_map = change.values.contains("media_printer_folders");
  const auto named = [&](const char* key) { return change.values.contains(key); };
  const Json folders_before = new_folder_map ? app.settings.get("media_printer_folders", Json::object()) : Json();
  bool names_recorded = true;
  if (change.changed) {
    apply_settings(app, change);
    if (change.printer_name) names_recorded = record_printer_names(app, printer_before, *change.printer_name);
    if (named("onyx_root")) rip::restart_preset_watcher(app);
    if (named("isi_output_folder")) rip::restart_isi_watcher(app);
  }
  if (!refused.empty()) web::refuse_setting_from_elsewhere(refused.front());
  Json reply{{"ok", true}};
  if (!names_recorded) {
    // The name is saved; its record among this printer's names follows at the next start.
    reply["printer_name_recorded"] = false;
    reply["notice"] = web::tr(app, &req, "notice_printer_name_recorded_at_start");
  }
  if (new_folder_map) {
    // A part that got a new or changed printer folder has it seeded with the starter files now.
    Json seeded = auto_seed_newly_assigned_media_folders(app, folders_before,
                                                         app.settings.get("media_printer_folders", Json::object()));
    if (!seeded.empty()) reply["seed_auto"] = std::move(seeded);
  }
  if (body.contains("lan_networks")) {
    Json stored = app.settings.get("lan_networks", Json::array());
    reply["lan_networks"] = stored.is_array() ? stored : Json::array();
  }
  return core::Response::json(reply);
}

}  // namespace

std::optional<double> finite_number(const Json& value) {
  double v = 0;
  if (value.is_boolean()) return std::nullopt;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    std::string text = util::trim(value.get<std::string>());
    if (text.size() > 1 && text[0] == '+' && (text[1] == '-' || text[1] == '+')) return std::nullopt;
    auto n = util::parse_double(text);
    if (!n) return std::nullopt;
    v = *n;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_currency_code(const std::string& code) {
  if (code.size() != 3) return false;
  for (char ch : code)
    if (ch < 'a' || ch > 'z') return false;
  return true;
}

double round_price(double value) {
  // printf rounds the exact binary value, exact ties to even; reading the text back gives the
  // double nearest that decimal.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", value);
  return std::strtod(buf, nullptr);
}

std::vector<std::string> drop_refused_settings(core::App& app, Json& doc) {
  std::vector<std::string> refused;
  if (!doc.is_object()) return refused;
  const core::Request req;
  const Json current = app.settings.snapshot();
  const auto rules = app.service<core::SettingsRules>();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    try {
      check_settings(app, req, Json{{it.key(), it.value()}});
      // The rules every change passes, on this value alone.
      Json changed = current;
      changed[it.key()] = it.value();
      rules->check(current, changed);
    } catch (const std::exception&) {
      refused.push_back(it.key());
    }
  }
  for (const auto& key : refused) doc.erase(key);
  return refused;
}

void register_settings_routes(core::App& app, core::HandlerMap& handlers) {
  handlers["get_settings"] = [&app](core::Request& req) { return get_settings(app, req); };
  handlers["update_settings"] = [&app](core::Request& req) { return update_settings(app, req); };
}

}  // namespace tollmark::jobs
