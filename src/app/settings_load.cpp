#include "app/settings_load.hpp"

#include "app/settings_migration.hpp"
#include "core/app.hpp"
#include "settings/settings_defaults.hpp"
#include "settings/settings_sanitize.hpp"
#include "settings/settings_store.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "web/data_notices.hpp"
#include "web/language_choice.hpp"

namespace tollmark::app {
namespace fs = std::filesystem;

namespace {

// A file whose values do not have their types counts as damaged: its text is JSON, but what the
// program reads from it is not what was written. The read document stays in `r.value`. Returns
// the names of the values of the wrong type.
std::vector<std::string> refuse_wrong_types(settings::ConfigRead& r) {
  if (!r.ok()) return {};
  std::vector<std::string> faults = settings::config_type_faults(r.value);
  if (faults.empty()) return faults;
  r.status = settings::ConfigRead::Status::damaged;
  r.error = "values of the wrong type: " + util::join(faults, ", ");
  return faults;
}

// The notice of a start that could not take the settings file as it was; it names the values of
// the wrong type that were the fault, if they were.
Json load_notice(const char* kind, const std::string& kept, const std::vector<std::string>& wrong_keys) {
  return web::data_notice(kind, kept, wrong_keys.empty() ? Json::object() : Json{{"keys", wrong_keys}});
}

}  // namespace

std::pair<std::optional<Json>, std::optional<Json>> load_saved_config(settings::Settings& settings, const fs::path& path) {
  const fs::path backup = settings::config_backup_path(path);
  std::string kept;
  // The settings file's document when it was damaged only by values of the wrong type: the start
  // falls back to it (repaired) rather than to the defaults when the mirror is of no use.
  std::optional<Json> wrong_typed;
  std::vector<std::string> wrong_keys;
  // A file that cannot even be looked at is there for all the program knows: its read tells why.
  platform::FileStatus there;
  const std::error_code looked = settings.files().link_status(path, there);
  if (!platform::names_nothing(looked)) {
    settings::ConfigRead r = settings::read_config_file(settings.files(), path);
    wrong_keys = refuse_wrong_types(r);
    if (r.ok()) return {std::move(r.value), std::nullopt};
    if (r.value.is_object()) wrong_typed = std::move(r.value);
    if (r.status == settings::ConfigRead::Status::damaged) {
      log::error("Config file corrupt or unreadable: " + r.error);
      auto copy = settings::set_aside(settings.files(), path);
      if (!copy) {
        settings.block_saves(path);
      } else {
        kept = copy->filename().string();
        log::error("The damaged config was kept as " + kept);
      }
    } else {
      // Not found here means it vanished since the test above; it still counts as unreadable.
      log::error("Config file could not be read, kept as it is: " + r.error);
      settings.block_saves(path);
    }
  }
  const bool blocked = settings.saves_blocked(path);

  settings::ConfigRead b = settings::read_config_file(settings.files(), backup);
  refuse_wrong_types(b);
  if (!b.ok() && b.status != settings::ConfigRead::Status::not_found) {
    log::error("Config backup " + backup.filename().string() + " is unreadable too: " + b.error);
    if (b.status != settings::ConfigRead::Status::permission) settings::set_aside(settings.files(), backup);
  }
  if (!b.ok() && wrong_typed) {
    log::error("No readable config backup: keeping the config's other values, those of the wrong type reset");
    return {std::move(wrong_typed), load_notice(blocked ? "config_unreadable" : "config_repaired", kept, wrong_keys)};
  }
  if (!b.ok()) {
    log::error("No readable config or backup: starting from the default settings");
    return {std::nullopt, load_notice(blocked ? "config_unreadable" : "config_reset", kept, wrong_keys)};
  }
  log::warning("Config restored from " + backup.filename().string());
  return {std::move(b.value), load_notice(blocked ? "config_unreadable" : "config_restored", kept, wrong_keys)};
}

void load_config(core::App& app) {
  const fs::path path = app.settings.path();
  const fs::path backup = settings::config_backup_path(path);
  Json doc = settings::default_config();
  platform::FileStatus st;
  if (app.files().link_status(path, st) && app.files().link_status(backup, st)) {
    if (auto code = web::detect_os_ui_language(app)) {
      doc["language"] = *code;
      log::info("First run: detected OS UI language '" + *code + "'");
    }
    app.settings.replace(std::move(doc));
    return;
  }

  auto [stored, notice] = load_saved_config(app.settings, path);
  const Json saved = stored ? std::move(*stored) : Json::object();
  for (auto it = saved.begin(); it != saved.end(); ++it) doc[it.key()] = it.value();

  bool needs_save = migrate_loaded_config(app, doc, saved);
  if (notice) {
    web::append_data_notice(doc, std::move(*notice));
    needs_save = true;
  }

  std::lock_guard lk(app.settings.mutex());
  app.settings.replace(std::move(doc));
  if (needs_save) {
    const platform::WriteError err = app.settings.save();
    if (err) log::error("Failed to persist migrated config: " + err.describe());
  }
  size_t presets = 0;
  app.settings.read([&](const Json& cfg) {
    if (auto p = cfg.find("presets"); p != cfg.end() && p->is_array()) presets = p->size();
  });
  std::error_code ec;
  log::info("Config loaded: " + fs::absolute(path, ec).string() + " (" + std::to_string(presets) + " presets)");
}

}  // namespace tollmark::app
