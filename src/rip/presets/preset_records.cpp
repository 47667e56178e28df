/*
 * Brings stored preset records to one form, in place, and defines the path form their folders are
 * kept in. The steps for a record build on each other: the folder is normalised first, the raw
 * name may come from it, and a blank name or auto_name is then filled from the raw name.
 */
#include "rip/presets/preset_records.hpp"

#include "isi/media_types.hpp"
#include "platform/paths.hpp"
#include "rip/presets/preset_names.hpp"
#include "util/text.hpp"

namespace tollmark::rip {

std::string normalize_preset_path(const std::string& path) {
  if (path.empty()) return "";
  // Noted before normalising, which may change the number of leading separators. They are all
  // taken off afterwards and exactly two put back, so "\\srv\share" and "//srv/share" compare
  // equal.
  bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/');
  std::string norm = platform::normalize_path(path);
  if (unc) {
    while (!norm.empty() && norm.front() == '/') norm.erase(0, 1);
    return "//" + norm;
  }
  return norm;
}

// Trailing separators go first, so "C:/a/b/" gives "b" and not empty text.
std::string path_last_component(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
  size_t pos = p.find_last_of("/\\");
  return pos == std::string::npos ? p : p.substr(pos + 1);
}

Json& normalize_preset_records(Json& cfg) {
  if (!cfg.is_object()) return cfg;
  auto pit = cfg.find("presets");
  if (pit == cfg.end() || !pit->is_array() || pit->empty()) return cfg;
  const auto media = isi::media_type_names(cfg);
  for (auto& rec : *pit) {
    // An entry that is not an object stays in the list untouched.
    if (!rec.is_object()) continue;
    std::string folder = isi::value_text(util::get_or(rec, "folder"));
    if (!folder.empty()) {
      folder = normalize_preset_path(folder);
      rec["folder"] = folder;
    }
    std::string raw;
    // The first text that is not empty wins: raw_name, auto_name, the folder's last component,
    // then name.
    for (const std::string& cand : {isi::value_text(util::get_or(rec, "raw_name")), isi::value_text(util::get_or(rec, "auto_name")),
                                    folder.empty() ? std::string() : path_last_component(folder),
                                    isi::value_text(util::get_or(rec, "name"))}) {
      if (!cand.empty()) {
        raw = cand;
        break;
      }
    }
    rec["raw_name"] = raw;
    // Without a stored source, having a folder decides: "Onyx" with one, "Manual" without.
    if (!rec.contains("source")) rec["source"] = folder.empty() ? "Manual" : "Onyx";
    if (!rec.contains("hidden")) rec["hidden"] = false;
    if (!rec.contains("missing")) rec["missing"] = false;
    if (!rec.contains("profile_key")) rec["profile_key"] = "";
    if (!rec.contains("duplicate_of")) rec["duplicate_of"] = "";
    if (!rec.contains("assigned_categories")) {
      isi::set_preset_assignments(rec, Json::array({isi::value_text(util::get_or(rec, "category"))}));
    } else {
      const Json& v = rec["assigned_categories"];
      // A copy, because the record it comes from is changed by the next call. A single text
      // becomes a list of one; any other type counts as no assignments.
      Json list = v.is_array() ? v : v.is_string() ? Json::array({v}) : Json::array();
      isi::set_preset_assignments(rec, list);
    }
    if (util::trim(isi::value_text(util::get_or(rec, "name"))).empty())
      rec["name"] = suggest_preset_display_name(raw, isi::value_text(util::get_or(rec, "resolution")), media);
    if (isi::value_text(util::get_or(rec, "auto_name")).empty()) rec["auto_name"] = raw;
  }
  return cfg;
}

}  // namespace tollmark::rip
