#pragma once
// RIP profiles: the profiles shipped with the line's RIP profile library (key, short code,
// translation keys), a preset's short code, profile groups and the groups in use. The tables are
// constants; the functions work on a settings document the caller holds.
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::isi {

struct ShippedProfile {
  std::string key;
  std::string code;
  std::string label_i18n_key;
  std::string hint_i18n_key;  // empty when the profile has no hint
};

// The 13 shipped profiles, in the order they are offered.
const std::vector<ShippedProfile>& shipped_profiles();
// The same as a JSON list of {key, code, label_i18n_key, hint_i18n_key}.
Json shipped_profiles_json();
// The record of a shipped key, or nullptr.
const ShippedProfile* shipped_profile(const std::string& key);
bool is_shipped_profile_key(const std::string& key);
// "profile_" + slug + "_label" uses this slug: trimmed, lower-cased, runs outside [a-z0-9] as "_".
std::string profile_i18n_slug(const std::string& key);

// The preset's short code: the profile's configured code (`profile_codes`), else its own
// `code_override` when it has no profile key, else the shipped code, else the first four
// characters of its trimmed name.
std::string preset_code(const Json& preset, const Json& cfg);

// "pk:" + trimmed profile key, or "single:" + id.
std::string profile_group_key(const Json& preset);
// The groups in use: stored groups that still have a non-duplicate preset, then the groups of
// visible, assigned presets. Changes nothing.
std::vector<std::string> profiles_in_use(const Json& cfg);
// The first stored value for a document without `profiles_in_use`.
std::vector<std::string> derive_profiles_in_use(const Json& cfg);

// Indexes into cfg["presets"] of a profile's presets (exact key; empty key: none).
std::vector<size_t> presets_for_profile(const Json& cfg, const std::string& profile_key);
// Indexes of the presets of a group key ("pk:..." or "single:<id>" of a preset without profile key).
std::vector<size_t> presets_in_group(const Json& cfg, const std::string& group_key);
// Stores the group as in use (after the groups in use only by derivation) and shows its
// non-duplicate presets. Does not save.
void remember_in_use(Json& cfg, const std::string& group_key);

}  // namespace tollmark::isi
