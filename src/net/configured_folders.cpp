/*
 * Builds the list of configured folders from the current settings document. configured_folders
 * fills fixed records for the presets, ISI output and scan-code folders, then adds one record per
 * entry of media_printer_folders. find_configured_folder builds that list anew and picks a record
 * by id, and to_json gives the record its reply form.
 */
#include "net/configured_folders.hpp"

#include "core/app.hpp"
#include "net/net_paths.hpp"

namespace tollmark::net {
namespace {

std::string path_value(const Json& v) {
  // A value of another type reads as an empty path, so a malformed setting is listed as unset.
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

Json ConfiguredFolder::to_json() const {
  Json j;
  j["id"] = id;
  j["name"] = name;
  j["key"] = key;
  j["path"] = path;
  j["role"] = role;
  j["category"] = category ? Json(*category) : Json(nullptr);
  j["printer"] = nullptr;
  j["remote"] = remote;
  j["shown"] = shown;
  return j;
}

std::vector<ConfiguredFolder> configured_folders(core::App& app) {
  const std::shared_ptr<const Json> doc = app.settings.current();  // read in place, never copied whole
  const Json& cfg = *doc;
  auto get = [&](const char* k) {
    auto it = cfg.find(k);
    return it == cfg.end() ? Json(nullptr) : *it;
  };
  bool scan_enabled = util::truthy(get("scan_code_enabled"));
  std::vector<ConfiguredFolder> out;
  auto add = [&](std::string id, std::string name, std::string key, std::string path, std::string role,
                 std::optional<std::string> category, std::optional<bool> shown) {
    ConfiguredFolder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.key = std::move(key);
    f.path = std::move(path);
    f.role = std::move(role);
    f.category = std::move(category);
    // Read from f.path, since the path parameter has just been moved from.
    f.remote = path_is_remote(f.path);
    // An explicit choice wins over the path: the scan-code folder is shown when scan_code_enabled
    // is true even with no path set, while the others are shown once they have one.
    f.shown = shown.value_or(!f.path.empty());
    out.push_back(std::move(f));
  };
  add("onyx_root", "Onyx presets folder", "onyx_root", path_value(get("onyx_root")), "onyx", std::nullopt, std::nullopt);
  add("isi_output", "ISI output folder", "isi_output_folder", path_value(get("isi_output_folder")), "onyx", std::nullopt,
      std::nullopt);
  add("scan_codes", "Scan code folder", "scan_code_folder", path_value(get("scan_code_folder")), "printer",
      std::nullopt, scan_enabled);
  // Part folders share one settings key, so the id "media:" + part is what tells them apart.
  Json media = get("media_printer_folders");
  if (media.is_object())
    for (const auto& [part, folder] : media.items())
      add("media:" + part, part, "media_printer_folders", path_value(folder), "printer", part, std::nullopt);
  return out;
}

std::optional<ConfiguredFolder> find_configured_folder(core::App& app, const std::string& id) {
  for (auto& f : configured_folders(app))
    if (f.id == id) return f;
  return std::nullopt;
}

}  // namespace tollmark::net
