/*
 * Builds the record of file paths from the drive, the printer model and the program-data folder,
 * then lays the development overrides over it. hmi_root_name picks the folder that drive_hmi_paths
 * puts under the drive, and hmi_paths runs that pair once for the system drive and again when a
 * lab root is set. hmi_event_log applies the same event_log rule on its own, so the two must
 * change together.
 */
#include "hmi/hmi_paths.hpp"

#include <cstdlib>

#include "core/app.hpp"
#include "isi/printer_models.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"

namespace tollmark::hmi {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A setting value as path text: a text as it stands, anything else as its JSON text.
std::string value_text(const Json& v) { return v.is_string() ? v.get<std::string>() : util::py_dumps(v); }

bool folder_exists(core::App& app, std::string_view windows_path) {
  return platform::is_folder(app.files(), platform::local_path(windows_path));
}

std::string program_data_folder() {
  const char* v = std::getenv("PROGRAMDATA");
  // An empty PROGRAMDATA counts as unset.
  return v && *v ? std::string(v) : std::string(HMI_DEFAULT_PROGRAM_DATA);
}

}  // namespace

std::string win_join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!is_separator(out.back())) out.push_back('\\');
  out.append(b);
  return out;
}

std::string hmi_root_name(core::App& app, std::string_view drive) {
  const Json machine = app.settings.get("machine");
  const auto key = isi::machine_model_key(machine.is_string() ? machine.get<std::string>() : std::string());
  // A known model decides without a look at the disk, so its folder need not exist. A model with
  // no row in HMI_ROOTS goes on to the folder search.
  if (key) {
    for (const auto& r : HMI_ROOTS)
      if (*key == r.model_key) return r.folder;
  }
  for (const auto& r : HMI_ROOTS)
    if (folder_exists(app, win_join(drive, r.folder))) return r.folder;
  return HMI_ROOTS.front().folder;
}

Json drive_hmi_paths(core::App& app, std::string_view drive, std::string_view program_data) {
  const std::string root = win_join(drive, hmi_root_name(app, drive));
  Json out = Json::object();
  out["ink_system"] = win_join(win_join(win_join(program_data, "INX"), "JetINX End Shooter Ink System"),
                               "inksystem.xml");
  out["heads_config"] = win_join(win_join(root, "config_one"), "HeadsConfiguration.xml");
  out["head_omission"] = win_join(root, "HeadOmission.xml");
  out["settings"] = win_join(win_join(root, "config_one"), "settings.xml");
  return out;
}

namespace {

// The development setting that moves the paths, when it applies.
Json lab_override(core::App& app) {
  // A null result stands for no override; a setting that is not an object counts the same.
  if (app.shipped_build) return Json();
  Json lab = app.settings.get("lab_hmi_paths");
  return lab.is_object() ? lab : Json();
}

}  // namespace

std::string hmi_event_log(core::App& app) {
  const Json lab = lab_override(app);
  if (lab.is_object())
    if (const Json v = util::get_or(lab, "event_log"); util::truthy(v)) return value_text(v);
  return HMI_EVENT_LOG_TOOL;
}

Json hmi_paths(core::App& app) {
  Json paths = drive_hmi_paths(app, HMI_SYSTEM_DRIVE, program_data_folder());
  paths["event_log"] = HMI_EVENT_LOG_TOOL;
  const Json lab = lab_override(app);
  if (!lab.is_object()) return paths;
  if (const Json root = util::get_or(lab, "root"); util::truthy(root)) {
    const std::string lab_root = value_text(root);
    // The moved record has no event_log, so a lab root alone leaves that on the live log. A root
    // of "D:\lab" puts the ink system's file under "D:\lab\ProgramData".
    Json moved = drive_hmi_paths(app, lab_root, win_join(lab_root, "ProgramData"));
    for (auto& [k, v] : moved.items()) paths[k] = v;
  }
  // Direct paths come last and so win over the lab root; a value that is not truthy leaves the
  // path as it was.
  for (const char* key : HMI_PATH_KEYS) {
    if (const Json v = util::get_or(lab, key); util::truthy(v)) paths[key] = value_text(v);
  }
  return paths;
}

}  // namespace tollmark::hmi
