/*
 * Runs a fixed chain of edits on one settings document, with the stored document beside it to tell
 * which legacy steps apply. A step answers whether its edit calls for a write-back, and a standard
 * exception from a guarded step becomes a logged false, so the later ones still run. The order
 * matters: presets built from the old folder map are normalized and repaired before a scan may
 * replace them, and the profiles in use are derived last, from the outcome. The scan alone runs on
 * a worker, which hands its result back through a mutex-guarded state.
 */
#include "app/settings_migration.hpp"

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "app/preset_repair.hpp"
#include "core/app.hpp"
#include "core/services.hpp"
#include "isi/media_types.hpp"
#include "site/siblings.hpp"
#include "isi/profiles.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/stored_names.hpp"
#include "rip/presets/preset_records.hpp"
#include "net/art_paths.hpp"
#include "settings/settings_sanitize.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/mutex.hpp"
#include "util/text.hpp"
#include "web/lan_network_entries.hpp"

namespace tollmark::app {
namespace fs = std::filesystem;

namespace {

// Runs one guarded step; a failure is logged and counts as false.
bool step(const std::string& label, const std::function<bool()>& fn) {
  // There is no rollback: whatever fn changed before it threw stays changed, so a step should
  // check its input before it writes.
  try {
    return fn();
  } catch (const std::exception& e) {
    log::error("Config load step '" + label + "' failed; the rest of the config is kept as it is: " + e.what());
  }
  return false;
}

// Turns each name and folder pair into a preset record. {"720x720": "/rip/a"} gives one record
// with a new id, "720x720" as both name and resolution, and "/rip/a" as folder.
bool folder_map_step(Json& cfg, const Json& saved) {
  auto fm = saved.find("folder_map");
  if (fm == saved.end()) return false;
  // Stored presets win over the old map, which is then not converted.
  if (util::truthy(util::get_or(saved, "presets"))) return false;
  if (!fm->is_object()) throw std::runtime_error("'folder_map' is a " + util::py_type_name(*fm) + ", not an object");
  // Built aside, so that a bad entry further on throws with the presets and the map in cfg still
  // untouched.
  Json presets = Json::array();
  for (auto it = fm->begin(); it != fm->end(); ++it) {
    if (!it.value().is_string())
      throw std::runtime_error("folder of '" + it.key() + "' is a " + util::py_type_name(it.value()) + ", not text");
    const std::string folder = it.value().get<std::string>();
    if (util::trim(folder).empty()) continue;
    Json record = Json::object();
    record["id"] = util::new_id12();
    record["name"] = it.key();
    record["resolution"] = it.key();
    record["folder"] = folder;
    presets.push_back(std::move(record));
  }
  cfg["presets"] = std::move(presets);
  cfg.erase("folder_map");
  return false;
}

// Puts the list and the map that later code expects in place, and carries the single old art
// folder into the list.
bool legacy_keys_step(Json& cfg) {
  cfg.erase("isi_printer_folder");
  if (!cfg.contains("media_printer_folders")) cfg["media_printer_folders"] = Json::object();
  if (!cfg.contains("art_folders")) cfg["art_folders"] = Json::array();
  // Only an empty list takes the old value: art_source "/art" with [] gives ["/art"], while a list
  // with entries stays as it is.
  if (util::truthy(util::get_or(cfg, "art_source")) && !util::truthy(cfg["art_folders"]))
    cfg["art_folders"] = Json::array({cfg["art_source"]});
  return false;
}

// Pins no one could make now (roots, relative texts, the program's own folder or one above it)
// are dropped, so an edited or imported file cannot open the PC to the art routes.
bool art_folders_step(core::App& app, Json& cfg) {
  auto it = cfg.find("art_folders");
  if (it == cfg.end() || !it->is_array()) return false;
  Json kept = Json::array();
  for (const auto& pin : *it) {
    const std::string text = pin.is_string() ? pin.get<std::string>() : "";
    const std::string refusal = text.empty() ? "" : rip::art_folder_refusal(app.files(), text, app.paths.base_dir);
    if (refusal.empty()) {
      kept.push_back(pin);
      continue;
    }
    log::warning("Art folder '" + text + "' dropped from the settings (" + refusal + ")");
  }
  // Compared before the move, while the entry still holds the full list.
  const bool dropped = kept.size() != it->size();
  *it = std::move(kept);
  return dropped;
}

// The version comes from the stored document, not from cfg. A missing one counts as 1 and so gets
// the repair; 2 or more skips it.
bool preset_v2_step(core::App& app, Json& cfg, const Json& saved) {
  Json version = util::get_or(saved, "config_version", 1);
  if (!version.is_number() && !version.is_boolean())
    throw std::runtime_error("config_version is a " + util::py_type_name(version) + ", not a number");
  double v = version.is_boolean() ? (version.get<bool>() ? 1.0 : 0.0) : version.get<double>();
  if (!(v < 2)) return false;
  int repaired = repair_virtual_preset_folders(app.files(), cfg);
  log::info("Preset migration v2: repaired " + std::to_string(repaired) +
            " virtual presets whose folders had drifted off their seed");
  // Reached only when the repair has returned: if it throws, the version is not marked and the
  // step asks for no save.
  cfg["config_version"] = 2;
  return true;
}

// The result of a re-scan that runs on a worker of its own, so that a RIP folder on a dead share
// cannot hold up the start for longer than the limit.
struct RescanState {
  util::Mutex mu;
  std::condition_variable cv;
  bool done TM_GUARDED_BY(mu) = false;
  bool scanned TM_GUARDED_BY(mu) = false;  // false: the RIP folder was not there, nothing to store
  Json presets TM_GUARDED_BY(mu);
  std::exception_ptr error TM_GUARDED_BY(mu);
};

// Replaces the presets with those the scan finds. On a timeout, an error or an absent folder the
// stored presets stay.
bool onyx_scan_step(core::App& app, Json& cfg, const MigrationOptions& options) {
  const double limit_s = options.rescan_limit_s;
  auto scan = options.rescan ? options.rescan : rip::rescan_presets_for_migration;
  const std::string root = util::get_text(cfg, "onyx_root");
  if (root.empty()) return false;
  // Held by both sides, because after a timeout this function is gone while the worker may still
  // have its result to store.
  auto state = std::make_shared<RescanState>();
  // A copy of its own for the worker: after a timeout the loading thread goes on changing cfg
  // while the scan may still read.
  auto input = std::make_shared<const Json>(cfg);
  // The worker holds app by reference, so app must outlive it even when nobody waits for the
  // result any more.
  app.workers.spawn("SettingsPresetScan", [&app, state, input, root, scan](core::Worker&) {
    // Collected in locals and published under one short lock, so that a slow scan never holds the
    // mutex the waiting thread needs.
    bool scanned = false;
    Json presets;
    std::exception_ptr error;
    try {
      if (platform::is_folder(app.files(), platform::local_path(root))) {
        presets = scan(app, *input);
        scanned = true;
      }
    } catch (...) {
      // Carried over to the loading thread, which rethrows it inside the guarded step, where it is
      // logged like any other failure.
      error = std::current_exception();
    }
    util::MutexLock lk(state->mu);
    state->done = true;
    state->scanned = scanned;
    state->presets = std::move(presets);
    state->error = error;
    state->cv.notify_all();
  });
  util::MutexLock lk(state->mu);
  const auto done = [&]() TM_REQUIRES(state->mu) { return state->done; };
  // False only when the limit passed with done still unset. A result that comes later lands in the
  // shared state and is dropped with it.
  if (!lk.wait_for(state->cv, std::chrono::duration<double>(limit_s), done)) {
    log::warning("Preset scan of " + root + " did not answer within " + util::format_fixed(limit_s, 0) +
                 " s; starting with the stored presets");
    return false;
  }
  if (state->error) std::rethrow_exception(state->error);
  if (!state->scanned) return false;
  cfg["presets"] = state->presets.is_array() ? state->presets : Json::array();
  isi::prune_tab_order(cfg);
  // The earlier normalizing saw the list that was just replaced, so the scanned records need it
  // here.
  rip::normalize_preset_records(cfg);
  return false;
}

// Only a missing key is filled in; a stored list, even an empty one, stands.
bool profiles_in_use_step(Json& cfg, const Json& saved) {
  if (saved.contains("profiles_in_use")) return false;
  Json keys = Json::array();
  for (const auto& k : isi::derive_profiles_in_use(cfg)) keys.push_back(k);
  cfg["profiles_in_use"] = std::move(keys);
  return true;
}

}  // namespace

bool migrate_loaded_config(core::App& app, Json& cfg, const Json& saved, const MigrationOptions& options) {
  const Json empty = Json::object();
  // A stored document that is no object, such as null, is read as {}: its version then counts as 1
  // and its profiles in use as missing.
  const Json& stored = saved.is_object() ? saved : empty;
  settings::sanitize_config_values(cfg);
  // A network outside the LAN's private space would serve its callers without the remote-access code.
  bool needs_save = step("LAN networks", [&] { return !web::drop_unsafe_lan_networks(cfg, "loaded settings").empty(); });
  // An entry aimed at this PC itself would have the site poller call this PC's own services.
  needs_save = step("site PCs", [&] { return site::drop_unsafe_siblings(app, cfg) > 0; }) || needs_save;
  step("folder_map", [&] { return folder_map_step(cfg, stored); });
  step("legacy keys", [&] { return legacy_keys_step(cfg); });
  // The step stands left of the || so that it runs even when a save is already due. It follows the
  // legacy keys so that a carried-over art_source is checked too.
  needs_save = step("art folders", [&] { return art_folders_step(app, cfg); }) || needs_save;
  step("preset records", [&] {
    rip::normalize_preset_records(cfg);
    return false;
  });
  needs_save = step("preset migration v2", [&] { return preset_v2_step(app, cfg, stored); }) || needs_save;
  step("ONYX scan", [&] { return onyx_scan_step(app, cfg, options); });
  needs_save = step("profiles in use", [&] { return profiles_in_use_step(cfg, stored); }) || needs_save;
  return needs_save;
}

}  // namespace tollmark::app
