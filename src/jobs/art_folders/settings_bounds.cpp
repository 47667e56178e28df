/*
 * Works out how many entries a part map may hold and refuses oversized settings by throwing.
 */
#include "jobs/art_folders/settings_bounds.hpp"

#include <algorithm>

#include "core/http.hpp"
#include "isi/media_types.hpp"

namespace tollmark::jobs {

size_t part_map_room(const Json& stored) {
  size_t presets = 0;
  if (auto it = stored.find("presets"); it != stored.end() && it->is_array()) presets = it->size();
  const size_t known = isi::media_type_names(stored).size() + presets + PART_MAP_NEW_ENTRIES;
  // With 40 media types and 10 presets the room is 40 + 10 + 16 = 66; 1200 types are cut to 1000.
  return std::min(known, PART_MAP_MAX_ENTRIES);
}

void check_setting_length(const std::string& field, const std::string& text, size_t max) {
  // A text of exactly `max` bytes passes; accented letters count as several bytes in UTF-8.
  if (text.size() > max)
    throw core::HttpError(413, "err_field_too_long", "setting_too_large", Json{{"field", field}, {"max", max}});
}

void check_setting_count(const std::string& field, size_t count, size_t max) {
  if (count > max)
    throw core::HttpError(413, "err_field_too_many", "setting_too_large", Json{{"field", field}, {"max", max}});
}

}  // namespace tollmark::jobs
