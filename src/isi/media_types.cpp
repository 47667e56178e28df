#include "isi/media_types.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "isi/rip_tokens.hpp"
#include "util/text.hpp"

namespace tollmark::isi {
namespace {

constexpr const char* PER_MEDIA_MAPS[] = {"media_rotations", "media_printer_folders", "media_colors"};

void add_unique(std::vector<std::string>& list, std::string name) {
  if (name.empty()) return;
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
}

std::vector<std::string> clean_names(const Json& items) {
  std::vector<std::string> out;
  if (!items.is_array()) return out;
  for (const auto& v : items) add_unique(out, util::trim(value_text(v)));
  return out;
}

std::string folder_form(const Json& v) {
  std::string s = v.is_null() ? std::string() : value_text(v);
  s = util::trim(s);
  std::replace(s.begin(), s.end(), '\\', '/');
  while (!s.empty() && s.back() == '/') s.pop_back();
  return util::to_lower(s);
}

}  // namespace

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (!util::truthy(value)) return "";
  if (value.is_boolean()) return "True";
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (d == static_cast<double>(static_cast<long long>(d)) && d > -1e15 && d < 1e15)
      return std::to_string(static_cast<long long>(d)) + ".0";
    return value.dump();
  }
  return util::py_dumps(value);
}

std::vector<std::string> preset_assignments(Json& preset) {
  if (!preset.is_object()) return {};
  std::string legacy = util::trim(util::get_text(preset, "category"));
  auto it = preset.find("assigned_categories");
  if (it != preset.end() && it->is_array()) {
    bool has = false;
    for (const auto& v : *it)
      if (v.is_string() && v.get<std::string>() == legacy) has = true;
    if (!legacy.empty() && !has) it->push_back(legacy);
  }
  return preset_assignments_of(preset);
}

std::vector<std::string> preset_assignments_of(const Json& preset) {
  if (!preset.is_object()) return {};
  Json work = Json::array();
  auto it = preset.find("assigned_categories");
  if (it != preset.end()) {
    if (it->is_array()) work = *it;
    else if (it->is_string()) work.push_back(*it);
  }
  std::string legacy = util::trim(util::get_text(preset, "category"));
  if (!legacy.empty() && std::find(work.begin(), work.end(), Json(legacy)) == work.end()) work.push_back(legacy);
  return clean_names(work);
}

std::vector<std::string> set_preset_assignments(Json& preset, const Json& assignments) {
  auto cleaned = clean_names(assignments.is_array() ? assignments : Json::array());
  return set_preset_assignments(preset, cleaned);
}

std::vector<std::string> set_preset_assignments(Json& preset, const std::vector<std::string>& assignments) {
  std::vector<std::string> cleaned;
  for (const auto& a : assignments) add_unique(cleaned, util::trim(a));
  preset["assigned_categories"] = cleaned;
  preset["category"] = cleaned.size() == 1 ? cleaned.front() : std::string();
  return cleaned;
}

std::set<std::string> media_type_names(const Json& cfg) {
  std::set<std::string> names;
  if (!cfg.is_object()) return names;
  for (const char* key : PER_MEDIA_MAPS) {
    auto it = cfg.find(key);
    if (it == cfg.end() || !it->is_object()) continue;
    for (auto m = it->begin(); m != it->end(); ++m)
      if (!util::trim(m.key()).empty()) names.insert(m.key());
  }
  if (auto it = cfg.find("tab_order"); it != cfg.end() && it->is_array()) {
    for (const auto& v : *it) {
      std::string t = util::trim(value_text(v));
      if (!t.empty()) names.insert(t);
    }
  }
  if (auto it = cfg.find("presets"); it != cfg.end() && it->is_array()) {
    for (const auto& p : *it)
      for (auto& a : preset_assignments_of(p)) names.insert(std::move(a));
  }
  return names;
}

void prune_tab_order(Json& cfg) {
  auto names = media_type_names(cfg);
  Json kept = Json::array();
  if (auto it = cfg.find("tab_order"); it != cfg.end() && it->is_array()) {
    for (const auto& v : *it)
      if (v.is_string() && names.count(v.get<std::string>())) kept.push_back(v);
  }
  cfg["tab_order"] = std::move(kept);
}

std::string part_name_refusal(const std::string& name) {
  if (name.empty()) return "err_media_name_required";
  size_t points = 0;
  for (unsigned char c : name)
    if ((c & 0xC0) != 0x80) ++points;
  if (points > PART_NAME_MAX) return "err_media_name_too_long";
  if (!part_name_ok(name)) return "err_media_name_alphanumeric";
  // A folder or file named after the part would lose a blank at its end on Windows.
  if (name.front() == ' ' || name.back() == ' ') return "err_media_name_blank_ends";
  if (is_reserved_device_name(name)) return "err_media_name_reserved";
  return "";
}

bool part_name_ok(const std::string& name) {
  if (name.empty()) return false;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (c < 0) return false;
    if (c == ' ' || c == '-' || c == '_') continue;
    if (u_isalpha(c)) continue;
    if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) continue;
    return false;
  }
  return true;
}

bool same_folder_path(const Json& a, const Json& b) { return folder_form(a) == folder_form(b); }

}  // namespace tollmark::isi
