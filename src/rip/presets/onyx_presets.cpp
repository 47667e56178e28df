/*
 * Matches the sub-folders of the RIP folder with the stored preset records and produces a new
 * record list. scan_presets copies the records and media names out of the settings, has
 * scan_onyx_presets do the matching and then filters out refused folders. apply_preset_scan puts
 * the result into the live document, repeating the scan if the records differ from those it
 * started with, and rescan_presets runs the two in that order. The small parsers at the top supply
 * the profile key, the base of a copy and the resolution.
 */
#include "rip/presets/onyx_presets.hpp"

#include <algorithm>
#include <vector>

#include "core/app.hpp"
#include "core/settings_save.hpp"
#include "isi/media_types.hpp"
#include "isi/text_pattern.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "rip/presets/preset_records.hpp"
#include "rip/presets/rip_contract.hpp"
#include "rip/presets/stored_names.hpp"
#include "platform/file_reads.hpp"
#include "util/ids.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"
#include "web/request_text.hpp"

namespace tollmark::rip {
namespace fs = std::filesystem;

namespace {

bool is_skip_folder(const std::string& name) {
  // The name is lowered before the lookup, so entries of SKIP_FOLDERS have to be in lower case to
  // match.
  std::string lower = util::to_lower(name);
  return std::find(SKIP_FOLDERS.begin(), SKIP_FOLDERS.end(), lower) != SKIP_FOLDERS.end();
}

// The names in the folder `dir`, in no set order; a folder that cannot be listed throws.
std::vector<std::string> folder_names(platform::FileSystem& files, const fs::path& dir) {
  std::vector<platform::FolderEntry> entries;
  // The exception type matters: scan_onyx_presets catches filesystem_error for its sibling listing
  // and lets it pass to the caller for the main one.
  if (const std::error_code ec = files.list_folder(dir, entries))
    throw fs::filesystem_error("directory_iterator::directory_iterator", dir, ec);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& e : entries) names.push_back(std::move(e.name));
  return names;
}

std::string join_root(const std::string& root, const std::string& name) {
  return normalize_preset_path(root + "/" + name);
}

}  // namespace

// "Gloss_720x1440 - 2" gives the key "gloss", and the duplicate-of name "Gloss_720x1440" if that
// folder is among the siblings. The first group is greedy, so "A_1x2_3x4" splits at the last
// resolution and gives the key "a_1x2".
std::pair<std::string, std::string> parse_profile_folder_name(const std::string& entry,
                                                              const std::set<std::string>* siblings) {
  static const isi::TextPattern form("^(.+)_(\\d+x\\d+)(?:\\s*-\\s*(\\d+))?$");
  auto m = form.search(util::trim(entry));
  if (!m || m->end != util::trim(entry).size()) return {"", ""};
  std::string key = util::to_lower(util::trim(m->group(1)));
  std::string dup;
  if (m->groups.size() > 3 && m->groups[3]) {
    // Rebuilt from the matched text in its own case, unlike the lowered key, because `siblings`
    // holds folder names as they are on disk.
    std::string base = m->group(1) + "_" + m->group(2);
    if (siblings && siblings->count(base)) dup = base;
  }
  return {key, dup};
}

std::map<std::string, std::string> parse_default_set(platform::FileSystem& files, const fs::path& file) {
  std::map<std::string, std::string> out;
  auto data = platform::read_file(files, file);
  if (!data) return out;
  std::string text = util::valid_utf8(*data, "");
  static const isi::TextPattern quoted("^\\s*(\\w+)\\s*\\{\\s*\"([^\"]*)\"\\s*\\}", false, true);
  static const isi::TextPattern unquoted("^\\s*(\\w+)\\s*\\{\\s*([^\"{}]+?)\\s*\\}", false, true);
  // The order of these loops and the way each stores give the precedence: assignment overwrites an
  // earlier quoted entry, while emplace leaves a key alone once it has a value.
  for (const auto& m : quoted.find_all(text)) out[m.group(1)] = m.group(2);
  for (const auto& m : unquoted.find_all(text)) out.emplace(m.group(1), util::trim(m.group(2)));
  return out;
}

std::string resolve_resolution_from_config(platform::FileSystem& files, const fs::path& info_dir) {
  fs::path file = info_dir / std::string(DEFAULT_SET_FILE);
  if (!platform::is_file(files, file)) return "";
  auto entries = parse_default_set(files, file);
  auto it = entries.find(std::string(DEFAULT_SET_PRINT_MODE));
  if (it == entries.end() || it->second.empty()) return "";
  std::string mode;
  static const isi::TextPattern blanks("\\s+");
  // "720 X 1440" becomes "720x1440" before the check. Text that is still no resolution key gives
  // an empty result, and the scan then turns to the folder name.
  mode = blanks.replace_all(it->second, "");
  std::replace(mode.begin(), mode.end(), 'X', 'x');
  return is_resolution_key(mode) ? mode : "";
}

bool is_hidden_entry(const fs::path& path) {
  std::string name = path_last_component(normalize_preset_path(path.string()));
  if (!name.empty() && (name[0] == '.' || name[0] == '$')) return true;
  std::string lower = util::to_lower(name);
  if (std::find(ALWAYS_HIDDEN_NAMES.begin(), ALWAYS_HIDDEN_NAMES.end(), lower) != ALWAYS_HIDDEN_NAMES.end()) return true;
  return platform::is_hidden(path);
}

// SKIP_FOLDERS is not applied here, so this set can hold names that scan_onyx_presets passes over.
std::set<std::string> visible_subfolders(platform::FileSystem& files, const fs::path& dir) {
  std::set<std::string> out;
  for (auto& name : folder_names(files, dir)) {
    const fs::path p = dir / name;
    if (platform::is_folder(files, p) && !is_hidden_entry(p)) out.insert(std::move(name));
  }
  return out;
}

Json scan_onyx_presets(platform::FileSystem& files, const std::string& onyx_root, Json existing,
                       const std::set<std::string>& live_media, const Translate& t) {
  Json doc = Json::object();
  doc["presets"] = existing.is_array() ? std::move(existing) : Json::array();
  const std::string root = normalize_preset_path(util::trim(onyx_root).empty() ? std::string() : onyx_root);
  const fs::path local_root = platform::local_path(root);
  normalize_preset_records(doc);
  // Returns before the step that sets `missing`, so an unreachable RIP folder does not mark the
  // known presets as missing.
  if (onyx_root.empty() || !platform::is_folder(files, local_root)) return doc["presets"];

  // Records naming the same folder fold into the first of them.
  Json merged = Json::array();
  // Holds positions in `merged`, not references, because the array grows during the loop and may
  // move its elements.
  std::map<std::string, size_t> base_of;
  for (auto& rec : doc["presets"]) {
    std::string folder = isi::value_text(util::get_or(rec, "folder"));
    if (folder.empty() || !rec.is_object()) {
      merged.push_back(std::move(rec));
      continue;
    }
    auto it = base_of.find(folder);
    if (it == base_of.end()) {
      base_of[folder] = merged.size();
      merged.push_back(std::move(rec));
      continue;
    }
    Json& base = merged[it->second];
    auto a = isi::preset_assignments(base);
    // The assignments of both records are joined, the first record's ahead. For resolution and
    // name the later record just fills a blank.
    for (auto& x : isi::preset_assignments(rec)) a.push_back(std::move(x));
    isi::set_preset_assignments(base, a);
    if (isi::value_text(util::get_or(base, "resolution")).empty() && !isi::value_text(util::get_or(rec, "resolution")).empty())
      base["resolution"] = rec["resolution"];
    if (isi::value_text(util::get_or(base, "name")).empty() && !isi::value_text(util::get_or(rec, "name")).empty())
      base["name"] = rec["name"];
    // The merged preset stays hidden if both records were hidden; one visible record is enough to
    // show it.
    base["hidden"] = util::truthy(util::get_or(base, "hidden")) && util::truthy(util::get_or(rec, "hidden"));
  }

  std::set<std::string> media = live_media;
  {
    Json passed = Json{{"presets", merged}};
    for (auto& n : isi::media_type_names(passed)) media.insert(n);
  }

  std::map<std::string, size_t> by_folder;
  for (size_t i = 0; i < merged.size(); ++i) {
    std::string folder = isi::value_text(util::get_or(merged[i], "folder"));
    if (folder.empty()) continue;
    folder = normalize_preset_path(folder);
    merged[i]["folder"] = folder;
    // emplace keeps the first record when two paths become equal after normalising. The other
    // stays out of `used` and is dropped by the last loop if the folder was found.
    by_folder.emplace(folder, i);
  }

  // Gathered in full before the main loop, so that a copy can be checked against all its
  // neighbours. If this listing fails the set is empty and no folder counts as a duplicate.
  std::set<std::string> siblings;
  try {
    for (auto& name : folder_names(files, local_root)) {
      const fs::path p = local_root / name;
      if (!is_skip_folder(name) && platform::is_folder(files, p) && !is_hidden_entry(p)) siblings.insert(std::move(name));
    }
  } catch (const fs::filesystem_error&) {
    siblings.clear();
  }

  // This listing stands outside the try: a root that cannot be listed must throw, since an empty
  // list would turn the known presets into missing ones. Sorting gives a steady record order,
  // which folder_names does not promise.
  std::vector<std::string> names = folder_names(files, local_root);
  std::sort(names.begin(), names.end());

  Json result = Json::array();
  std::set<std::string> found;
  std::set<size_t> used;
  for (const auto& name : names) {
    if (is_skip_folder(name)) continue;
    const std::string full = join_root(root, name);
    const fs::path local = local_root / name;
    if (!platform::is_folder(files, local) || is_hidden_entry(local)) continue;
    found.insert(full);
    std::string res;
    fs::path info = local / std::string(PRESET_INFO_DIR);
    // The print mode in the Info folder takes precedence over a resolution read from the folder
    // name.
    if (platform::is_folder(files, info)) res = resolve_resolution_from_config(files, info);
    if (res.empty()) res = detect_resolution(name);
    auto [pk, dup] = parse_profile_folder_name(name, &siblings);
    auto it = by_folder.find(full);
    // The `used` check lets a record serve one folder at most; a second folder with the same
    // normalised path gets a new record and its own id.
    if (it != by_folder.end() && !used.count(it->second)) {
      used.insert(it->second);
      // The known record is the starting point, so its id, assignments and hidden flag survive.
      // Fields derived from the folder are refreshed, but an unknown resolution does not erase the
      // stored one, and the name is replaced if it is blank.
      Json rec = merged[it->second];
      rec["raw_name"] = name;
      rec["auto_name"] = name;
      rec["missing"] = false;
      if (isi::value_text(util::get_or(rec, "source")).empty()) rec["source"] = "Onyx";
      if (!res.empty()) rec["resolution"] = res;
      if (util::trim(isi::value_text(util::get_or(rec, "name"))).empty())
        rec["name"] = default_preset_name(name, res, media, pk, t);
      rec["profile_key"] = pk;
      rec["duplicate_of"] = dup;
      result.push_back(std::move(rec));
    } else {
      Json rec = Json::object();
      rec["id"] = util::new_id12();
      rec["name"] = default_preset_name(name, res, media, pk, t);
      rec["category"] = "";
      rec["assigned_categories"] = Json::array();
      rec["resolution"] = res;
      rec["folder"] = full;
      rec["raw_name"] = name;
      rec["auto_name"] = name;
      rec["source"] = "Onyx";
      // A new copy starts hidden when its base folder exists. For known records the flag is left
      // alone, so a copy the user has made visible stays visible.
      rec["hidden"] = !dup.empty();
      rec["missing"] = false;
      rec["profile_key"] = pk;
      rec["duplicate_of"] = dup;
      result.push_back(std::move(rec));
    }
  }

  for (size_t i = 0; i < merged.size(); ++i) {
    if (used.count(i)) continue;
    Json& rec = merged[i];
    std::string folder = isi::value_text(util::get_or(rec, "folder"));
    // Drops a leftover record that points at an Info folder itself, which is a preset's settings
    // folder and not a preset.
    if (util::to_lower(path_last_component(folder)) == "info") continue;
    std::string norm = normalize_preset_path(folder);
    // The folder was found but another record was used for it, so keeping this one would list the
    // folder twice.
    if (!norm.empty() && found.count(norm)) continue;
    // A preset whose folder is gone, or lies outside the RIP folder as it is now (it was changed),
    // takes no sends: the dashboard shows it missing.
    if (!norm.empty()) rec["missing"] = true;
    result.push_back(std::move(rec));
  }

  Json out = Json{{"presets", std::move(result)}};
  // Normalised again because the records added or altered above have not been through it.
  normalize_preset_records(out);
  log::info("Preset scan: " + std::to_string(out["presets"].size()) + " profiles in " + onyx_root);
  // The move is spelled out because a return of part of a local object would otherwise copy it.
  return std::move(out["presets"]);
}

Translate app_translate(core::App& app) {
  // The returned function refers to `app`, so it must not be kept beyond the App's life.
  return [&app](const std::string& key) { return web::tr(app, nullptr, key); };
}

namespace {

// The scan's records without the folders no preset may have (a control character in the name, a
// link out of the RIP folder, to a root or to the program's folder): each is named in the log and
// left out, and the rest is stored. Records of folders the scan did not find are kept as they are.
Json without_refused_folders(core::App& app, const std::string& onyx_root, Json presets) {
  Json kept = Json::array();
  for (auto& rec : presets) {
    const std::string folder = isi::value_text(util::get_or(rec, "folder"));
    if (!folder.empty() && !util::truthy(util::get_or(rec, "missing"))) {
      // A refused folder loses its known record as well, along with the name and assignments
      // stored there.
      if (const std::string why = hot_folder_refusal(app.files(), folder, onyx_root, app.paths.base_dir); !why.empty()) {
        // Control characters in the name are one ground for refusal, so they are escaped before
        // they reach the log.
        log::warning("Preset scan: the entry '" + log::escape_controls(isi::value_text(util::get_or(rec, "raw_name"))) +
                     "' of the RIP folder left out: " + why);
        continue;
      }
    }
    kept.push_back(std::move(rec));
  }
  return kept;
}

}  // namespace

PresetScan scan_presets(core::App& app, const std::string& onyx_root) {
  PresetScan scan;
  scan.root = onyx_root;
  std::set<std::string> media;
  // Both values come from one read, so the media names belong to the same state of the settings as
  // the records.
  app.settings.read([&](const Json& doc) {
    scan.scanned_from = util::get_or(doc, "presets", Json::array());
    media = isi::media_type_names(doc);
  });
  // The scan works on a copy of `scanned_from`. The original must stay as read, because
  // apply_preset_scan compares it with the live records.
  scan.presets = without_refused_folders(
      app, onyx_root, scan_onyx_presets(app.files(), onyx_root, scan.scanned_from, media, app_translate(app)));
  return scan;
}

size_t apply_preset_scan(core::App& app, Json& doc, PresetScan scan) {
  Json current = util::get_or(doc, "presets", Json::array());
  // An edit landed while the folders were read: scan again on the records as they are now.
  if (current != scan.scanned_from)
    scan.presets = without_refused_folders(
        app, scan.root, scan_onyx_presets(app.files(), scan.root, current, isi::media_type_names(doc), app_translate(app)));
  // Assigned after a repeated scan has finished, so one that throws leaves `doc` as it was.
  doc["presets"] = std::move(scan.presets);
  isi::prune_tab_order(doc);
  return doc["presets"].size();
}

size_t rescan_presets(core::App& app, const std::string& onyx_root) {
  // Runs before the change is opened, so a root that cannot be listed throws with the settings
  // untouched.
  PresetScan scan = scan_presets(app, onyx_root);
  size_t count = 0;
  // The callback moves `scan` away and so can run once at most. If the change is not accepted the
  // result is 0, even when the callback has already set `count`.
  if (!core::change_settings_checked(app, "the preset scan of the RIP folder",
                                     [&](Json& doc) { count = apply_preset_scan(app, doc, std::move(scan)); }))
    return 0;
  return count;
}

}  // namespace tollmark::rip
