/*
 * Serves the setup wizard: its page, the proposed folders, the saving of the operator's choices
 * and the final licence acceptance. In normal use wizard_save marks the session as in progress,
 * then wizard_finish removes the mark and sets `onboarding_completed`, after which the page
 * redirects home as long as a RIP folder is set. Both write through change_and_save_settings and
 * do their checks and file reads beforehand. The reply and body helpers near the end are shared
 * with the other wizard route files, whose handlers are registered from here too.
 */
#include "setup/wizard/wizard_routes.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/settings_save.hpp"
#include "core/services.hpp"
#include "isi/printer_models.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/presets/onyx_program.hpp"
#include "rip/presets/preset_watcher.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "setup/wizard/legal_texts.hpp"
#include "setup/wizard/import_candidates.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "web/request_text.hpp"
#include "web/modes.hpp"
#include "web/page_render.hpp"

namespace tollmark::setup {
namespace fs = std::filesystem;

namespace {

// The quotes belong to the placeholder, so the string literal in the template is replaced as a
// whole by a JSON array.
constexpr const char* CANDIDATES_PLACEHOLDER = "\"__IMPORT_CANDIDATES_JSON__\"";

bool is_dir(platform::FileSystem& files, const std::string& text) {
  return !text.empty() && platform::is_folder(files, platform::local_path(text));
}

bool is_file(platform::FileSystem& files, const std::string& text) {
  return !text.empty() && platform::is_file(files, platform::local_path(text));
}

// A body field as trimmed text: missing or null is empty, other values are turned into text.
std::string text_field(const Json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || it->is_null()) return "";
  return util::trim(it->is_string() ? it->get<std::string>() : it->dump());
}

// `value` may be filled while `found` is false: a likely path that does not exist on this PC.
Json guess(const std::string& value, bool found) { return Json{{"value", value}, {"found", found}}; }

// The names of a folder's sub-folders (links followed), sorted; throws fs::filesystem_error when
// the folder cannot be listed.
std::vector<std::string> sorted_dir_names(platform::FileSystem& files, const fs::path& dir) {
  std::vector<platform::FolderEntry> entries;
  if (const std::error_code ec = files.list_folder(dir, entries)) throw fs::filesystem_error("list", dir, ec);
  std::vector<std::string> names;
  for (const auto& e : entries)
    if (platform::is_folder(files, dir / e.name)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// The maker's sub-folder of a RIP installation under C:\: the one named `wanted` exactly, else the
// first whose name starts with "korva" in any case.
std::string find_onyx_root(platform::FileSystem& files, const char* wanted) {
  std::string exact, generic;
  try {
    const fs::path drive = platform::local_path("C:/");
    // Names come sorted, so with several installations the same one is picked on each run.
    for (const auto& install : sorted_dir_names(files, drive)) {
      if (!util::to_lower(install).starts_with("onyxthrive")) continue;
      if (!platform::is_folder(files, drive / install / "Input")) continue;
      for (const auto& entry : sorted_dir_names(files, drive / install / "Input")) {
        const std::string text = "C:/" + install + "\\Input\\" + entry;
        // Without a known model `wanted` is null and only the generic match can succeed.
        if (wanted && exact.empty() && entry == wanted) exact = text;
        if (generic.empty() && util::to_lower(entry).starts_with("korva")) generic = text;
      }
      // Only an exact match ends the search early. A generic one is remembered while later
      // installations are still searched for the exact name.
      if (!exact.empty()) break;
    }
  } catch (const std::exception&) {
    // A folder that cannot be listed ends the search; what was found stands.
  }
  return exact.empty() ? generic : exact;
}

core::Response wizard_page(core::App& app, core::Request& req) {
  const std::string root = util::trim(app.settings.get_text("onyx_root"));
  // Both conditions are needed: a finished setup whose RIP folder was emptied later shows the
  // wizard again.
  if (!root.empty() && app.settings.get_bool("onboarding_completed")) return core::Response::redirect("/", 302);
  Json candidates = Json::array();
  if (root.empty()) {
    try {
      candidates = find_previous_installs(app);
    } catch (const std::exception& e) {
      log::warning(std::string("Import scan failed: ") + e.what());
      candidates = Json::array();
    }
  }
  // The JSON lands inside a script, where a text holding "</script>" would end the element early.
  // "<\/" prevents that and still reads as "</" in JSON. The dump is compact and escapes non-ASCII
  // characters.
  const std::string embedded = util::replace_all(candidates.dump(-1, ' ', true), "</", "<\\/");
  std::string html = util::replace_all(web::page_template(app, "wizard.html"), CANDIDATES_PLACEHOLDER, embedded);
  return core::Response::html(web::render_page(app, &req, std::move(html)));
}

core::Response wizard_detect(core::App& app, core::Request& req) {
  return core::Response::json(detect_wizard_paths(app, req.query_arg("machine")));
}

core::Response save_error(core::App& app, const core::Request& req, const char* key) {
  return fail(400, web::tr(app, &req, key), "invalid");
}

// Goes through fixed stages: check the fields, scan the RIP folder, change the settings in one
// step, restart the watchers. A refused field returns before anything is written.
core::Response wizard_save(core::App& app, core::Request& req) {
  const Json body = lenient_body(req);
  const std::string exe = text_field(body, "onyx_exe");
  const std::string parts_root = text_field(body, "autoprep_parts_root");
  if (!exe.empty() && !(util::to_lower(exe).ends_with(".exe") && is_file(app.files(), exe)))
    return save_error(app, req, "wizard_onyx_exe_invalid");
  if (!parts_root.empty() && !is_dir(app.files(), parts_root)) return save_error(app, req, "wizard_parts_root_invalid");
  std::optional<std::string> onyx_root;
  // Absent or null leaves the stored RIP folder alone, while a blank text is refused.
  if (auto it = body.find("onyx_root"); it != body.end() && !it->is_null()) {
    onyx_root = text_field(body, "onyx_root");
    if (onyx_root->empty()) return save_error(app, req, "wizard_onyx_path_required");
  }
  const bool paths_only = util::truthy(util::get_or(body, "paths_only"));
  const std::string machine = text_field(body, "machine");

  // The RIP folder is read before the change, without the settings lock; the fields and the records
  // it made are then one change, which a failed save undoes alone.
  std::optional<rip::PresetScan> scan;
  // A scan that throws is only logged and leaves `scan` empty, so the folders are saved without
  // preset records.
  if (onyx_root && !paths_only) {
    try {
      scan = rip::scan_presets(app, *onyx_root);
    } catch (const std::exception& e) {
      log::warning("Preset scan of " + *onyx_root + " failed: " + e.what());
    }
  }
  core::change_and_save_settings(app, [&](Json& cfg) {
    if (onyx_root) cfg["onyx_root"] = *onyx_root;
    // Tested by presence, unlike the fields around it: a null or blank value clears the stored
    // folder.
    if (body.contains("isi_output_folder")) cfg["isi_output_folder"] = text_field(body, "isi_output_folder");
    // A name that matches no known model is stored as it was given.
    if (!machine.empty()) cfg["machine"] = isi::machine_model_key(machine).value_or(machine);
    // Null empties the list, an array replaces it, and any other type is ignored. [" D:/Art ", "",
    // 5] is stored as ["D:/Art"].
    if (auto it = body.find("art_folders"); it != body.end() && (it->is_null() || it->is_array())) {
      Json folders = Json::array();
      if (it->is_array())
        for (const auto& f : *it) {
          if (!f.is_string()) continue;
          std::string t = util::trim(f.get<std::string>());
          if (!t.empty()) folders.push_back(t);
        }
      cfg["art_folders"] = folders;
    }
    if (!exe.empty()) cfg["onyx_exe_path"] = exe;
    if (!parts_root.empty()) cfg["autoprep_parts_root"] = parts_root;
    if (!scan) return;
    // Caught inside the change function, so that a failure here does not undo the fields set
    // above.
    try {
      rip::apply_preset_scan(app, cfg, std::move(*scan));
    } catch (const std::exception& e) {
      log::warning("Preset scan of " + *onyx_root + " failed: " + e.what());
    }
  });
  // Must come after the save, when the new folders are in the settings.
  if (!paths_only) {
    rip::restart_preset_watcher(app);
    rip::restart_isi_watcher(app);
  }
  req.session["wizard_in_progress"] = true;
  req.session_modified = true;
  return core::Response::json(Json{{"ok", true}, {"redirect", "/"}});
}

core::Response wizard_finish(core::App& app, core::Request& req) {
  const Json body = lenient_body(req);
  if (!util::truthy(util::get_or(body, "eula_accepted")))
    return core::Response::json(Json{{"error", "licence_not_accepted"}, {"code", "licence_not_accepted"}}, 400);
  // Both consents are checked before anything changes.
  const std::optional<bool> usage = web::body_bool(body, "usage_analytics");
  const std::optional<bool> pulse = web::body_bool(body, "site_pulse");
  // Read ahead of the settings change, which keeps the file access out of it. eula_gate_needed
  // later compares the stored value with the bundled agreement.
  const std::string eula_version = bundled_eula_version(app);
  core::change_and_save_settings(app, [&](Json& cfg) {
    cfg["onboarding_completed"] = true;
    cfg["eula_accepted_version"] = eula_version;
    // The first ten characters of the ISO time are the date, in UTC.
    cfg["eula_accepted_at"] = util::now_utc_iso().substr(0, 10);
    // A consent without a value leaves its setting untouched.
    if (usage) web::set_usage_analytics(app, cfg, *usage);
    if (pulse) set_site_pulse(app, cfg, *pulse);
  });
  if (req.session.is_object() && req.session.contains("wizard_in_progress")) {
    req.session.erase("wizard_in_progress");
    req.session_modified = true;
  }
  return core::Response::json(Json{{"ok", true}, {"redirect", "/?tour=1"}});
}

}  // namespace

core::Response fail(int status, const std::string& text, const std::string& code) {
  return core::Response::json(
      Json{{"ok", false}, {"error", text}, {"code", code.empty() ? core::error_code_for("", status) : code}}, status);
}

// Malformed JSON, or JSON that is not an object, gives an empty object. Callers can thus use find
// and contains directly and see each field as missing.
Json lenient_body(const core::Request& req) {
  std::optional<Json> parsed = util::try_parse_json(req.body);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}


// Proposes paths from the machine model, the Windows account and what exists on disk; it writes
// nothing. The given machine name goes before the stored one, and an unknown name leaves `model`
// null, which the steps below allow for.
Json detect_wizard_paths(core::App& app, const std::string& machine_name) {
  const char* env_user = std::getenv("USERNAME");
  const std::string win_user = env_user ? env_user : "";
  std::string name = util::trim(machine_name);
  if (name.empty()) name = util::trim(app.settings.get_text("machine"));
  const isi::MachineModel* model = nullptr;
  if (auto key = isi::machine_model_key(name)) {
    for (const auto& m : isi::MACHINE_MODELS)
      if (*key == m.name) model = &m;
  }
  Json out = Json::object();
  platform::FileSystem& files = app.files();
  const std::string root = find_onyx_root(files, model ? model->korva_subfolder : nullptr);
  out["onyx_root"] = guess(root, !root.empty());

  std::string user = win_user;
  if (model && model->windows_username) {
    const std::string candidate = std::string("C:\\Users\\") + model->windows_username + "\\Desktop\\ISI Files";
    // The model's usual account replaces the one this process runs under only if its "ISI Files"
    // folder exists here. The desktop guess further down follows the same choice.
    if (is_dir(files, candidate)) user = model->windows_username;
  }
  const std::string isi = user.empty() ? "" : "C:\\Users\\" + user + "\\Desktop\\ISI Files";
  out["isi_output_folder"] = guess(isi, is_dir(files, isi));

  const std::string exe = app.service<rip::OnyxProgram>()->detect_onyx_exe();
  out["onyx_exe"] = guess(exe, !exe.empty());

  // The model's own folder is proposed even when it does not exist. Without one, the first folder
  // of any model that exists on this PC is taken.
  std::string parts = model && model->parts_root ? model->parts_root : "";
  if (parts.empty()) {
    for (const auto& m : isi::MACHINE_MODELS)
      if (m.parts_root && is_dir(files, m.parts_root)) {
        parts = m.parts_root;
        break;
      }
  }
  // The one key that can be missing from the reply; the other guesses are present even when empty.
  if (!parts.empty()) out["parts_root"] = guess(parts, is_dir(files, parts));

  const std::string desktop = user.empty() ? "" : "C:\\Users\\" + user + "\\Desktop";
  out["desktop_path"] = guess(desktop, is_dir(files, desktop));
  return out;
}

void register_wizard_routes(core::App& app, core::HandlerMap& handlers, ImportHooks hooks) {
  handlers["wizard_page"] = [&app](core::Request& req) { return wizard_page(app, req); };
  handlers["wizard_detect"] = [&app](core::Request& req) { return wizard_detect(app, req); };
  handlers["wizard_save"] = [&app](core::Request& req) { return wizard_save(app, req); };
  handlers["wizard_finish"] = [&app](core::Request& req) { return wizard_finish(app, req); };
  register_legal_routes(app, handlers);
  register_rip_folder_routes(app, handlers);
  register_profile_library_routes(app, handlers);
  // `hooks` is copied here and moved only in the last call, so these two must keep their order.
  register_peer_routes(app, handlers, hooks);
  register_import_routes(app, handlers, std::move(hooks));
}

}  // namespace tollmark::setup
