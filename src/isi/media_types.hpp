#pragma once
// Media types (parts, tabs): names that exist because the settings name them (per-media maps, the
// tab order, preset assignments), and the rules for a preset's assignment list. All functions work
// on a settings document the caller holds (under the settings lock when it is the live one).
#include <set>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace tollmark::isi {

// A JSON value as text the way the settings treat names: strings as they stand, null and other
// false values as empty text, numbers in their plain form, true as "True".
std::string value_text(const Json& value);

// The media types a preset serves: `assigned_categories` (a list, or one text) plus a legacy
// `category` not yet in it, trimmed, without blanks or repeats. When the record's own list lacks the
// legacy name, the name is appended to that stored list too.
std::vector<std::string> preset_assignments(Json& preset);
// The same without touching the record.
std::vector<std::string> preset_assignments_of(const Json& preset);

// Stores a cleaned list (trimmed, no blanks, no repeats, first order) as `assigned_categories` and
// `category` (the one name, or empty). Returns the cleaned list.
std::vector<std::string> set_preset_assignments(Json& preset, const Json& assignments);
std::vector<std::string> set_preset_assignments(Json& preset, const std::vector<std::string>& assignments);

// Every media type name known to the document (per-media map keys as they stand, tab-order entries
// trimmed, every preset's assignments).
std::set<std::string> media_type_names(const Json& cfg);

// Keeps in `tab_order` only the entries that are media type names (blank, padded and non-text
// entries go; repeats stay). A missing tab order becomes an empty list. Does not save.
void prune_tab_order(Json& cfg);

// Rule for a media type's name: not empty; only Unicode letters, numbers, blanks, hyphens and underscores.
bool part_name_ok(const std::string& name);

constexpr size_t PART_NAME_MAX = 40;  // code points of a media type's name

// Why a media type's name cannot be stored, as a translation key; empty when it can:
// err_media_name_required, err_media_name_too_long (above PART_NAME_MAX, text field {max}),
// err_media_name_alphanumeric, err_media_name_blank_ends (a blank at its start or end),
// err_media_name_reserved (a Windows device name such as CON or COM1).
std::string part_name_refusal(const std::string& name);

// Folder-path comparison: trimmed, backslashes as slashes, trailing slashes dropped, lower-cased.
bool same_folder_path(const Json& a, const Json& b);

}  // namespace tollmark::isi
