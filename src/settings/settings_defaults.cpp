/*
 * Builds the default settings document from plain JSON values, keeping no state between calls.
 * default_config fills the keys one after another and takes the price table and the update address
 * from the helpers above it. The values also serve as a type table: repair_config_values in
 * settings_sanitize.cpp compares a loaded value with the kind of its default here and puts the
 * default back when the two differ.
 */
#include "settings/settings_defaults.hpp"

namespace tollmark::settings {
namespace {

// Ripped-file copies in printer folders are named from this template unless the operator sets one.
constexpr const char* ISI_NAMING_TEMPLATE_DEFAULT = "{preset}{res}{base}.isi";

Json zero_ink_prices() {
  // One table of seven inks is filled first and then set under three currencies, which gives 21
  // prices of 0.
  Json inks = Json::object();
  for (const char* ink : {"black", "cyan", "magenta", "yellow", "white", "clear", "primer"}) inks[ink] = 0;
  Json prices = Json::object();
  for (const char* currency : {"usd", "jpy", "eur"}) prices[currency] = inks;
  return prices;
}

}  // namespace

std::string default_update_url() { return TOLLMARK_UPDATE_URL; }

Json default_config() {
  const Json list = Json::array();
  const Json object = Json::object();
  Json c = Json::object();
  c["machine"] = "";
  c["site_printers"] = list;
  c["data_notices"] = list;
  c["printer_name"] = "";
  c["language"] = "en";
  c["onyx_root"] = "";
  c["onyx_exe_path"] = "";
  c["art_source"] = "";
  c["art_folders"] = list;
  c["autoprep_parts_root"] = "";
  c["isi_output_folder"] = "";
  c["media_printer_folders"] = object;
  c["isi_output_shared"] = false;
  c["unassigned_since"] = 0;
  c["selected_presets"] = list;
  c["multi_mode"] = false;
  c["presets"] = list;
  c["profiles_in_use"] = list;
  c["secret_key"] = "";
  c["onboarding_completed"] = false;
  c["remote_access_token"] = "";
  c["remote_external_url"] = "";
  c["lan_networks"] = list;
  c["update_url"] = default_update_url();
  c["usage_analytics"] = true;
  c["site_pulse"] = true;
  c["install_id"] = "";
  c["eula_accepted_version"] = "";
  c["eula_accepted_at"] = "";
  c["media_colors"] = object;
  c["pinned_parts"] = list;
  c["alert_color"] = "#dc3545";
  // Because this default is a number, a stored 35 survives loading, while a stored text "35" is
  // reset to 80.
  c["alert_volume"] = 80;
  c["scan_code_enabled"] = false;
  c["scan_code_folder"] = "";
  c["scan_code_part_map"] = object;
  c["isi_naming_template"] = ISI_NAMING_TEMPLATE_DEFAULT;
  c["ink_currency"] = "usd";
  c["ink_prices"] = zero_ink_prices();
  c["snapshot_retention_days"] = 30;
  c["snapshot_retention_max_jobs"] = 300;
  c["storage_warn_percent"] = 80;
  c["library_migrated"] = false;
  c["config_version"] = CONFIG_VERSION;
  c["profile_codes"] = object;
  c["profile_names"] = object;
  c["dev_features"] = list;
  return c;
}

}  // namespace tollmark::settings
