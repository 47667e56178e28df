/*
 * Renders a trial file name from a sample job, and walks the part library on disk to list its part
 * folders. Both listings resolve the parts root anew for each request, answer with an empty list
 * when it is missing or no folder, and pass over hidden entries and plain files. The artwork
 * source path comes from the first HMI config file that gives one. A file or folder that cannot be
 * read leaves a gap in the answer rather than failing the request.
 */
#include "jobs/art_folders/parts_routes.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/app.hpp"
#include "db/schema.hpp"
#include "net/folder_check.hpp"
#include "net/net_paths.hpp"
#include "net/preset_code.hpp"
#include "platform/desktop.hpp"
#include "platform/file_reads.hpp"
#include "platform/paths.hpp"
#include "prep/parts_root.hpp"
#include "isi/isi_naming.hpp"
#include "isi/media_types.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "isi/printer_models.hpp"
#include "util/text.hpp"
#include "core/http.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;

namespace {

bool is_dir(core::App& app, const fs::path& p) { return platform::is_folder(app.files(), p); }

// The names in the folder `dir`; those read before a failure, or none, when it cannot be listed
// in full.
std::vector<std::string> folder_names(core::App& app, const fs::path& dir) {
  std::vector<platform::FolderEntry> entries;
  (void)app.files().list_folder(dir, entries);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return names;
}

// Anything that is not a number becomes null, which list_parts_folders relies on when it counts
// folders without a height. Halves round away from zero: 0.125 becomes 12.5, then 13, then 0.13.
Json round2(const Json& v) { return v.is_number() ? Json(std::round(v.get<double>() * 100.0) / 100.0) : Json(nullptr); }

std::string backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

core::Response naming_preview(core::App& app, const core::Request& req) {
  const std::string tmpl = util::trim(req.query_arg("template"));
  const auto check = isi::validate_isi_template(tmpl);
  // A refused template is answered with its reason before the database is read for a sample.
  if (!check.ok) return core::Response::json(Json{{"ok", false}, {"error", check.reason}});
  const Json s = naming_preview_sample(app);
  const std::string source = s["source"], resolution = s["resolution"], category = s["category"];
  const std::string code = net::preset_code_for_job(app, s["preset_name"].get<std::string>(), resolution);
  const std::string name = isi::render_isi_target_name(tmpl, source, resolution, category, std::nullopt, code);
  return core::Response::json(
      Json{{"ok", true}, {"name", name}, {"source", source}, {"resolution", resolution}, {"category", category}});
}

core::Response list_parts_folders(core::App& app, const core::Request& req) {
  const std::string flag = req.query_arg("unassigned");
  // Only these exact lower-case texts turn the filter on; "True" or "on" lists every folder.
  const bool unassigned_only = flag == "1" || flag == "true" || flag == "yes";
  std::vector<Json> assigned;
  const Json folders_map = app.settings.get("media_printer_folders", Json::object());
  // A stored value that is not an object leaves `assigned` empty, so every part then counts as
  // unassigned.
  if (folders_map.is_object())
    for (const auto& [part, folder] : folders_map.items()) {
      (void)part;
      // An empty folder text means the part has no printer folder, so it must not take part in the
      // comparison below.
      if (util::truthy(folder)) assigned.push_back(folder);
    }
  const std::string root = prep::autoprep_resolve_parts_root(app).value_or("");
  Json folders = Json::array();
  int without_part_file = 0;
  const fs::path local_root = platform::local_path(root);
  if (!root.empty() && is_dir(app, local_root)) {
    std::vector<std::string> names = folder_names(app, local_root);
    // Byte order, so "Mug" comes before "bottle"; discover_parts ignores case and puts "bottle"
    // first.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      // Two forms of one folder: `path` is built on the root as configured, for comparing with the
      // settings and for the reply, while `local` is the form this system can open.
      const std::string path = net::join_folder_path(root, name);
      const fs::path local = local_root / name;
      if (!is_dir(app, local) || rip::is_hidden_entry(local)) continue;
      if (unassigned_only && std::any_of(assigned.begin(), assigned.end(),
                                         [&](const Json& a) { return isi::same_folder_path(Json(path), a); }))
        continue;
      // Stays null when no part file is found, so the three measurements below become null and the
      // folder is still listed.
      Json facts = nullptr;
      std::error_code part_ec;
      if (auto file = net::find_part_file(app.files(), local, part_ec)) facts = net::parse_ksj(app.files(), file->string());
      Json entry{{"name", name},
                 {"path", backslashes(path)},
                 {"height_in", facts.is_object() ? round2(facts["height_in"]) : Json(nullptr)},
                 {"length_mm", facts.is_object() ? round2(facts["length_mm"]) : Json(nullptr)},
                 {"max_diameter_mm", facts.is_object() ? round2(facts["max_diameter_mm"]) : Json(nullptr)}};
      // Counts a folder without a part file and also one whose file gives no numeric height.
      // Despite the reply's key, these folders are not skipped.
      if (entry["height_in"].is_null()) ++without_part_file;
      folders.push_back(std::move(entry));
    }
  }
  Json reply{{"parts_root", root}, {"folders", folders}, {"skipped_no_ksj", without_part_file}};
  // Only an unresolved root gets the list of places looked in; a root that resolves but is no
  // folder here gives just an empty list.
  if (root.empty()) {
    reply["looked_in"] = prep::parts_root_candidates(app);
    // The places looked in by themselves are the printer PC's drive folders: a run on another
    // system has them only where its folder setting points.
    reply["looked_in_printer_pc"] = !platform::on_windows();
  }
  return core::Response::json(reply);
}

core::Response discover_parts(core::App& app) {
  const std::string root = prep::autoprep_resolve_parts_root(app).value_or("");
  Json parts = Json::array();
  const fs::path local_root = platform::local_path(root);
  if (!root.empty() && is_dir(app, local_root)) {
    std::vector<fs::path> entries;
    for (const auto& name : folder_names(app, local_root)) entries.push_back(local_root / name);
    // Lower-casing both sides gives an order that ignores case; the names in the reply keep their
    // own spelling.
    std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
      return util::to_lower(a.string()) < util::to_lower(b.string());
    });
    for (const auto& e : entries) {
      if (!is_dir(app, e) || rip::is_hidden_entry(e)) continue;
      std::error_code dir_ec;
      // The part file is required here, whereas list_parts_folders also lists folders that lack
      // one.
      if (net::find_part_file(app.files(), e, dir_ec)) parts.push_back(e.filename().string());
    }
  }
  return core::Response::json(
      Json{{"parts", parts}, {"artwork_source_path", hmi_artwork_source_path(app)}, {"parts_root", root}});
}

}  // namespace

Json naming_preview_sample(core::App& app) {
  std::optional<Json> row;
  {
    // The inner block closes the connection before the row is turned into the sample.
    auto conn = db::get_db(app);
    // COALESCE makes NULL count as empty text, so a job lacking any of the three naming fields is
    // passed over. The preset name is not required.
    row = conn.query_one(
        "SELECT filename, resolution, category, preset_name FROM jobs "
        "WHERE COALESCE(filename, '') != '' AND COALESCE(resolution, '') != '' AND COALESCE(category, '') != '' "
        "AND (removed_at IS NULL OR removed_at = '') AND COALESCE(adopted, 0) = 0 "
        "ORDER BY timestamp DESC LIMIT 1");
  }
  if (!row) return Json{{"source", "ZivazUvidar_Ovu.zar"}, {"resolution", "780x900"}, {"category", "Bottle"}, {"preset_name", ""}};
  return Json{{"source", util::get_text(*row, "filename")},
              {"resolution", util::get_text(*row, "resolution")},
              {"category", util::get_text(*row, "category")},
              {"preset_name", util::get_text(*row, "preset_name")}};
}

std::vector<std::string> hmi_app_config_candidates(core::App& app) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& folder) { out.push_back("C:/" + folder + "/app.config"); };
  // The configured machine's folder goes first because hmi_artwork_source_path stops at the first
  // file with a value. The loop may add the same path again, which costs only a second look.
  if (auto key = isi::machine_model_key(app.settings.get_text("machine"))) add(*key);
  for (const auto& m : isi::MACHINE_MODELS) {
    add(m.name);
    // The null test must come first, since a std::string cannot be built from a null pointer. A
    // user name equal to the model name would only repeat the path just added.
    if (m.windows_username && std::string(m.windows_username) != m.name) add(m.windows_username);
  }
  return out;
}

std::string hmi_artwork_source_path(core::App& app) {
  for (const auto& candidate : hmi_app_config_candidates(app)) {
    const fs::path local = platform::local_path(candidate);
    if (!platform::is_file(app.files(), local)) continue;
    const auto text = platform::read_file(app.files(), local);
    // A candidate that is missing, unreadable or not well-formed XML never ends the search; the
    // next one is tried.
    if (!text) continue;
    pugi::xml_document doc;
    // pugixml expands no entities and reads no DTD: a hostile file cannot reach anything else.
    if (!doc.load_buffer(text->data(), text->size(), pugi::parse_default & ~pugi::parse_doctype)) continue;
    // Matches `add` elements at any depth, whichever section of the config holds them.
    for (const auto& node : doc.select_nodes("//add")) {
      const pugi::xml_node add = node.node();
      // The key must match exactly, case included; an element without a key attribute reads as ""
      // and is passed over.
      if (std::string(add.attribute("key").value()) != "ArtworkSourcePath") continue;
      const std::string value = util::trim(add.attribute("value").value());
      // A blank value does not end the search: later elements of this file, then the remaining
      // candidates, may still give one.
      if (!value.empty()) return value;
    }
  }
  return "";
}

void register_parts_routes(core::App& app, core::HandlerMap& handlers) {
  // The handlers hold the App by reference and run long after this function returns, so the App
  // must outlive the map.
  handlers["naming_preview"] = [&app](core::Request& req) { return naming_preview(app, req); };
  handlers["list_parts_folders"] = [&app](core::Request& req) { return list_parts_folders(app, req); };
  handlers["discover_parts"] = [&app](core::Request&) { return discover_parts(app); };
}

}  // namespace tollmark::jobs
