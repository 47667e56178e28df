/*
 * Compares the settings before and after a change and refuses the change at the first new folder
 * or name that breaks a rule. Small collectors gather the stored values from each document; a
 * value already present before is skipped, and the rest go to net::folder_refusal or
 * isi::part_name_refusal. Folder refusals become error keys through key_of, and the outcome is
 * thrown as a 400. add_stored_names_rule hooks the check into the App's settings rules.
 */
#include "rip/presets/stored_names.hpp"

#include <map>
#include <set>

#include "core/app.hpp"
#include "core/http.hpp"
#include "core/settings_save.hpp"
#include "isi/media_types.hpp"
#include "net/folder_trust.hpp"
#include "net/net_paths.hpp"
#include "platform/containment.hpp"
#include "platform/paths.hpp"
#include "util/text.hpp"

namespace tollmark::rip {
namespace {

// In these maps the part names are the keys; in the lists below they are the entries. Another
// setting that stores part names has to be added to one of the two, or part_names will not see it.
constexpr const char* PART_MAPS[] = {"media_printer_folders", "media_rotations", "media_colors"};
constexpr const char* PART_LISTS[] = {"tab_order", "pinned_parts"};

// Missing, blank and non-text values all give "", and the text is trimmed, so adding spaces around
// a folder does not count as a change.
std::string text_of(const Json& doc, const char* key) {
  if (!doc.is_object()) return "";
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? util::trim(it->get<std::string>()) : "";
}

// The hot folder of every preset record, by its id (records without an id are left out).
std::map<std::string, std::string> hot_folders(const Json& doc) {
  // Records whose folder is not text are left out too. A blank folder stays in as "", which the
  // check skips.
  std::map<std::string, std::string> out;
  if (!doc.is_object()) return out;
  if (auto it = doc.find("presets"); it != doc.end() && it->is_array())
    for (const auto& p : *it)
      if (p.is_object() && p.contains("id") && p["id"].is_string() && p.contains("folder") && p["folder"].is_string())
        out[p["id"].get<std::string>()] = util::trim(p["folder"].get<std::string>());
  return out;
}

// Every part name the document stores, as it stands.
std::set<std::string> part_names(const Json& doc) {
  // Names from all places go into one set, so a name that moves from tab_order to pinned_parts is
  // still known and is not judged again.
  std::set<std::string> names;
  if (!doc.is_object()) return names;
  for (const char* key : PART_MAPS)
    if (auto it = doc.find(key); it != doc.end() && it->is_object())
      for (const auto& [name, value] : it->items()) names.insert(name);
  for (const char* key : PART_LISTS)
    if (auto it = doc.find(key); it != doc.end() && it->is_array())
      for (const auto& v : *it)
        if (v.is_string()) names.insert(v.get<std::string>());
  if (auto it = doc.find("presets"); it != doc.end() && it->is_array())
    for (const auto& p : *it)
      for (auto& a : isi::preset_assignments_of(p)) names.insert(std::move(a));
  return names;
}

// Every art folder the document stores.
std::set<std::string> art_folders(const Json& doc) {
  // The single art_source joins the list, so a folder moving between the two settings counts as
  // stored before. Texts are kept untrimmed.
  std::set<std::string> out;
  if (!doc.is_object()) return out;
  if (auto it = doc.find("art_folders"); it != doc.end() && it->is_array())
    for (const auto& v : *it)
      if (v.is_string()) out.insert(v.get<std::string>());
  if (auto it = doc.find("art_source"); it != doc.end() && it->is_string()) out.insert(it->get<std::string>());
  return out;
}

// The settings that each name one folder or program of this PC.
constexpr const char* PC_FOLDER_KEYS[] = {"onyx_root", "onyx_exe_path", "isi_output_folder", "autoprep_parts_root",
                                          "scan_code_folder"};

// Builds the key from both parts: `relative` with the family "hot" gives
// "err_hot_folder_relative", and `none` gives "", meaning accepted. Every refusal needs its own
// case, because `why` would otherwise stay null and cannot be appended to a string.
std::string key_of(net::FolderRefusal r, const char* family) {
  const char* why = nullptr;
  switch (r) {
    case net::FolderRefusal::none: return "";
    case net::FolderRefusal::control_chars: why = "control_chars"; break;
    case net::FolderRefusal::relative: why = "relative"; break;
    case net::FolderRefusal::root: why = "root"; break;
    case net::FolderRefusal::program: why = "program"; break;
    case net::FolderRefusal::own_share: why = "own_share"; break;
  }
  return std::string("err_") + family + "_folder_" + why;
}

// The part names of the scan-code map (both sides: our part, and the name its ripped files carry)
// are joined into file names, so they are held to the part-name rule; a pair stored before stays.
void check_scan_code_names(const Json& before, const Json& after) {
  // A missing map or one of another kind reads as an empty object, so the loop and the lookup
  // below need no further tests.
  auto map_of = [](const Json& doc) {
    if (!doc.is_object()) return Json::object();
    auto it = doc.find("scan_code_part_map");
    return it != doc.end() && it->is_object() ? *it : Json::object();
  };
  const Json known = map_of(before);
  // Held in a named variable because items() only refers to the object it walks; a temporary could
  // be gone before the loop runs.
  const Json now = map_of(after);
  for (const auto& [part, value] : now.items()) {
    // The pair has to match as a whole: changing A to B into A to C judges both A and C again,
    // although A was stored before.
    if (auto was = known.find(part); was != known.end() && *was == value) continue;
    // A value that is not text counts as empty, and then only the part side is judged.
    const std::string name = value.is_string() ? value.get<std::string>() : "";
    std::string key = isi::part_name_refusal(part);
    // The second name is judged only when the first passed, so one key is reported; `entry` names
    // the part in either case.
    if (key.empty() && !name.empty()) key = isi::part_name_refusal(name);
    if (!key.empty())
      throw core::HttpError(400, key, "scan_code_part_refused",
                           Json{{"key", "scan_code_part_map"}, {"entry", part}, {"max", isi::PART_NAME_MAX}});
  }
}

}  // namespace

std::string printer_folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir) {
  return key_of(net::folder_refusal(files, folder, program_dir), "printer");
}

std::string art_folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir) {
  return key_of(net::folder_refusal(files, folder, program_dir), "art");
}

// Goes from the general folder rule to the text and then to the disk. With the RIP folder C:\ONYX,
// D:\jobs fails on its text, while C:\ONYX\link passes the text test and is refused when the link
// leads to D:\jobs.
std::string hot_folder_refusal(platform::FileSystem& files, std::string_view folder, std::string_view rip_folder,
                               const std::filesystem::path& program_dir) {
  if (std::string why = key_of(net::folder_refusal(files, folder, program_dir), "hot"); !why.empty()) return why;
  const std::string text = net::normalize_folder_path(folder);
  const std::string rip = net::normalize_folder_path(rip_folder);
  if (!net::path_inside_folder(text, rip)) return "err_hot_folder_outside_rip";
  // A link inside the RIP folder leads where it leads: judged by the folder it is.
  if (net::path_is_remote(text)) return "";
  // Reached by local folders only; a remote one has been accepted on its text alone.
  if (!platform::lies_within(files, platform::local_path(text), platform::local_path(rip)).inside) return "err_hot_folder_outside_rip";
  return "";
}

// Stops at the first refusal, so a change with several bad values reports one, in this order:
// folders of this PC, hot folders, scan-code names, part names, printer folders, art folders.
void check_stored_names_and_folders(platform::FileSystem& files, const std::filesystem::path& program_dir, const Json& before,
                                    const Json& after) {
  // Once there is a RIP folder, setup has finished: it is changed, never removed.
  if (!text_of(before, "onyx_root").empty() && text_of(after, "onyx_root").empty())
    throw core::HttpError(400, "err_onyx_root_required", "onyx_root_required", Json{{"key", "onyx_root"}});
  for (const char* key : PC_FOLDER_KEYS) {
    const std::string folder = text_of(after, key);
    // An empty value is let through, so the other settings can be cleared; onyx_root has been
    // dealt with above.
    if (folder.empty() || folder == text_of(before, key)) continue;
    if (std::string why = key_of(net::folder_refusal(files, folder, program_dir), "setting"); !why.empty())
      throw core::HttpError(400, why, "folder_refused", Json{{"key", key}});
  }
  // Taken from the new document, so a change that sets the RIP folder and hot folders together is
  // judged against the new RIP folder.
  const std::string rip_folder = net::normalize_folder_path(text_of(after, "onyx_root"));
  const auto hot_before = hot_folders(before);
  for (const auto& [id, folder] : hot_folders(after)) {
    if (folder.empty()) continue;
    // Matched by preset id: an unchanged folder is skipped even when this change moves onyx_root,
    // while the same folder under a new id is judged.
    if (auto was = hot_before.find(id); was != hot_before.end() && was->second == folder) continue;
    if (std::string why = hot_folder_refusal(files, folder, rip_folder, program_dir); !why.empty())
      throw core::HttpError(400, why, "folder_refused", Json{{"key", "presets"}, {"id", id}});
  }
  check_scan_code_names(before, after);
  const std::set<std::string> known = part_names(before);
  // Only a name found nowhere in the old document is judged, so an old name that breaks the rule
  // does not block unrelated changes.
  for (const auto& name : part_names(after)) {
    if (known.count(name)) continue;
    if (std::string key = isi::part_name_refusal(name); !key.empty())
      throw core::HttpError(400, key, "", Json{{"max", isi::PART_NAME_MAX}});
  }
  std::set<std::string> folders_before;  // a part renamed keeps its folder: that is nothing new
  if (before.is_object())
    if (auto it = before.find("media_printer_folders"); it != before.end() && it->is_object())
      for (const auto& [part, value] : it->items())
        if (value.is_string()) folders_before.insert(value.get<std::string>());
  if (auto it = after.find("media_printer_folders"); it != after.end() && it->is_object()) {
    for (const auto& [part, value] : it->items()) {
      if (!value.is_string()) continue;
      const std::string folder = util::trim(value.get<std::string>());
      // The lookup uses the text as stored, because folders_before holds untrimmed texts, while
      // the rule judges the trimmed one. Adding a space to a stored folder therefore has it judged
      // again.
      if (folder.empty() || folders_before.count(value.get<std::string>())) continue;
      if (std::string key = printer_folder_refusal(files, folder, program_dir); !key.empty())
        throw core::HttpError(400, key, "folder_refused");
    }
  }
  const std::set<std::string> pinned = art_folders(before);
  for (const auto& folder : art_folders(after)) {
    // Compared untrimmed here too. Blank entries pass without being judged.
    if (pinned.count(folder) || util::trim(folder).empty()) continue;
    if (std::string key = art_folder_refusal(files, util::trim(folder), program_dir); !key.empty()) throw core::HttpError(400, key);
  }
}

void add_stored_names_rule(core::App& app) {
  const std::filesystem::path program_dir = app.paths.base_dir;
  // The rule keeps the shared file system and its own copy of the program folder, so it holds no
  // reference to the App.
  app.service<core::SettingsRules>()->add([files = app.shared_files(), program_dir](const Json& before, const Json& after) {
    check_stored_names_and_folders(*files, program_dir, before, after);
  });
}

}  // namespace tollmark::rip
