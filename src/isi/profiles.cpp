/*
 * Derives short codes and group keys for RIP presets and works out which groups count as in use. A
 * preset with a profile key shares a "pk:" group with others of that key; one without stands alone
 * under "single:" and its id. The in-use list joins stored choices with groups inferred from the
 * presets, and remember_in_use writes that joined list back before adding a new group. Presets are
 * addressed by index into the document, so indexes hold only while its preset list keeps its
 * order.
 */
#include "isi/profiles.hpp"

#include <algorithm>

#include "isi/media_types.hpp"
#include "util/text.hpp"

namespace tollmark::isi {
namespace {

// The key "japan standard" gives "profile_japan_standard_label"; without a hint the hint key stays
// empty.
ShippedProfile make_shipped(const std::string& key, const std::string& code, bool has_hint) {
  std::string slug = profile_i18n_slug(key);
  return {key, code, "profile_" + slug + "_label", has_hint ? "profile_" + slug + "_hint" : std::string()};
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Returns a reference into cfg, or to one static empty list when there is no usable preset array,
// so callers can loop without checks. The static keeps that fallback alive after the return.
const Json& presets_of(const Json& cfg) {
  static const Json empty = Json::array();
  if (!cfg.is_object()) return empty;
  auto it = cfg.find("presets");
  return it != cfg.end() && it->is_array() ? *it : empty;
}

bool is_duplicate(const Json& p) { return !value_text(util::get_or(p, "duplicate_of")).empty(); }

// The first `n` characters (code points) of UTF-8 text.
std::string first_chars(const std::string& s, size_t n) {
  // The lead byte tells how many bytes a character takes; a byte that is no valid lead counts as
  // one character. The final min covers text that ends inside a sequence, where i would run past
  // the end.
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    i += len;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

}  // namespace

const std::vector<ShippedProfile>& shipped_profiles() {
  // Built once, on the first call, and never changed afterwards, so the pointers shipped_profile
  // returns stay valid.
  static const std::vector<ShippedProfile> table = {
      make_shipped("recommended g7 profiles", "G7", true),
      make_shipped("all icc profiles on", "ICC on", false),
      make_shipped("all icc profiles off", "ICC off", true),
      make_shipped("japan standard", "JP", true),
      make_shipped("european perceptual colorful", "EU-P", true),
      make_shipped("european colorimetric precise", "EU-C", true),
      make_shipped("premium coated", "Prem", false),
      make_shipped("saturation boost", "Sat+", true),
      make_shipped("saturation extreme", "Sat++", true),
      make_shipped("lighter images", "Light", true),
      make_shipped("3m matchprint cmyk", "3M", false),
      make_shipped("16 bit rgb web standard", "RGB", true),
      make_shipped("tiff with embedded icc", "Emb", true),
  };
  return table;
}

Json shipped_profiles_json() {
  Json out = Json::array();
  for (const auto& p : shipped_profiles())
    out.push_back(Json{{"key", p.key}, {"code", p.code}, {"label_i18n_key", p.label_i18n_key},
                       {"hint_i18n_key", p.hint_i18n_key}});
  return out;
}

const ShippedProfile* shipped_profile(const std::string& key) {
  if (key.empty()) return nullptr;
  for (const auto& p : shipped_profiles())
    if (p.key == key) return &p;
  return nullptr;
}

bool is_shipped_profile_key(const std::string& key) { return shipped_profile(key) != nullptr; }

std::string profile_i18n_slug(const std::string& key) {
  std::string s = util::to_lower(util::trim(key));
  std::string out;
  // A separator run is only noted here and written when the next letter or digit arrives, so "a -
  // b" becomes "a_b" and trailing separators leave nothing.
  bool sep = false;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (sep) out.push_back('_');
      sep = false;
      out.push_back(c);
    } else {
      sep = true;
    }
  }
  // A leading run of separators gives no underscore; a trailing one is dropped with `sep`.
  return out;
}

std::string preset_code(const Json& preset, const Json& cfg) {
  const Json rec = preset.is_object() ? preset : Json::object();
  std::string pk = value_text(util::get_or(rec, "profile_key"));
  std::string configured;
  // code_override is read only when there is no profile key. A preset with a key but no configured
  // code goes on to the shipped code, then to its name.
  if (!pk.empty()) {
    Json codes = util::get_or(cfg, "profile_codes", Json::object());
    configured = value_text(util::get_or(codes, pk));
  } else {
    configured = value_text(util::get_or(rec, "code_override"));
  }
  if (!configured.empty()) return configured;
  if (const auto* sp = shipped_profile(pk)) return sp->code;
  for (const char* field : {"name", "raw_name", "auto_name"}) {
    std::string v = value_text(util::get_or(rec, field));
    // The test above is on the untrimmed text, so a name of blanks only ends the search here with
    // an empty code.
    if (!v.empty()) return first_chars(util::trim(v), 4);
  }
  return "";
}

std::string profile_group_key(const Json& preset) {
  std::string pk = util::trim(value_text(util::get_or(preset, "profile_key")));
  if (!pk.empty()) return "pk:" + pk;
  Json id = util::get_or(preset, "id");
  return "single:" + (id.is_null() ? std::string() : value_text(id));
}

std::vector<std::string> profiles_in_use(const Json& cfg) {
  const Json& presets = presets_of(cfg);
  // Groups that have at least one non-duplicate preset. Both passes below check against this list,
  // so a group left with duplicates only drops out even if it is stored.
  std::vector<std::string> present;
  for (const auto& p : presets)
    if (!is_duplicate(p)) present.push_back(profile_group_key(p));
  std::vector<std::string> out;
  Json stored = util::get_or(cfg, "profiles_in_use", Json::array());
  if (stored.is_array())
    for (const auto& s : stored)
      if (s.is_string() && contains(present, s.get<std::string>())) out.push_back(s.get<std::string>());
  // Duplicates are not skipped in this pass: a visible, assigned duplicate can bring in its group,
  // provided a non-duplicate of that group exists.
  for (const auto& p : presets) {
    std::string g = profile_group_key(p);
    if (!contains(present, g) || contains(out, g)) continue;
    if (util::truthy(util::get_or(p, "hidden"))) continue;
    if (preset_assignments_of(p).empty()) continue;
    out.push_back(g);
  }
  return out;
}

std::vector<std::string> derive_profiles_in_use(const Json& cfg) {
  bool all = util::truthy(util::get_or(cfg, "presets_apply_to_all"));
  std::vector<std::string> out;
  for (const auto& p : presets_of(cfg)) {
    if (is_duplicate(p)) continue;
    // When presets apply to all media, assignments say nothing about use, so visible presets that
    // are not missing count. Otherwise an assignment is what counts, and hidden is not looked at.
    bool counts = all ? !util::truthy(util::get_or(p, "hidden")) && !util::truthy(util::get_or(p, "missing"))
                      : !preset_assignments_of(p).empty();
    if (!counts) continue;
    std::string g = profile_group_key(p);
    if (!contains(out, g)) out.push_back(g);
  }
  return out;
}

std::vector<size_t> presets_for_profile(const Json& cfg, const std::string& profile_key) {
  std::vector<size_t> out;
  if (profile_key.empty()) return out;
  const Json& presets = presets_of(cfg);
  // Hidden presets and duplicates are included; callers filter them where it matters.
  for (size_t i = 0; i < presets.size(); ++i)
    if (value_text(util::get_or(presets[i], "profile_key")) == profile_key) out.push_back(i);
  return out;
}

std::vector<size_t> presets_in_group(const Json& cfg, const std::string& group_key) {
  if (group_key.rfind("pk:", 0) == 0) return presets_for_profile(cfg, group_key.substr(3));
  std::vector<size_t> out;
  if (group_key.rfind("single:", 0) != 0) return out;
  std::string id = group_key.substr(7);
  const Json& presets = presets_of(cfg);
  for (size_t i = 0; i < presets.size(); ++i) {
    const Json& p = presets[i];
    Json pid = util::get_or(p, "id");
    // A preset with a profile key belongs to its "pk:" group, so an equal id alone is not enough.
    // A null id never matches, not even for the bare key "single:".
    if (!pid.is_null() && value_text(pid) == id && value_text(util::get_or(p, "profile_key")).empty())
      out.push_back(i);
  }
  return out;
}

void remember_in_use(Json& cfg, const std::string& group_key) {
  if (!cfg.contains("profiles_in_use") || !cfg["profiles_in_use"].is_array()) cfg["profiles_in_use"] = Json::array();
  Json& stored = cfg["profiles_in_use"];
  auto has = [&](const std::string& g) { return std::find(stored.begin(), stored.end(), Json(g)) != stored.end(); };
  // profiles_in_use returns its own vector, so appending to the stored list does not disturb the
  // loop. Storing the inferred groups fixes their place ahead of the new one: stored "pk:a",
  // inferred "pk:b" and new "pk:c" end as a, b, c. A group_key already stored keeps its position.
  for (const auto& g : profiles_in_use(cfg))
    if (g != group_key && !has(g)) stored.push_back(g);
  if (!group_key.empty() && !has(group_key)) stored.push_back(group_key);
  for (size_t i : presets_in_group(cfg, group_key)) {
    Json& p = cfg["presets"][i];
    // Unhiding changes the document itself; duplicates keep whatever hidden state they have.
    if (!is_duplicate(p)) p["hidden"] = false;
  }
}

}  // namespace tollmark::isi
