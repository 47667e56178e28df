#pragma once
// The sizes of what PUT /api/settings stores: every value a caller may set has a bound, so the
// settings file stays small enough that each save and each read takes milliseconds whoever sent
// it. A part map holds at most as many entries as the settings know parts and presets (and a few
// a save may bring); texts are as long as what they name. Pure checks on a settings document the
// caller holds; safe from any thread.
#include <cstddef>
#include <string>

#include "util/json.hpp"

namespace tollmark::jobs {

constexpr size_t SETTING_FOLDER_MAX_BYTES = 4096;       // a folder or program path text
constexpr size_t SETTING_COLOR_MAX_BYTES = 32;          // a colour text ("#rrggbb", "rgba(...)")
constexpr size_t SETTING_TEMPLATE_MAX_BYTES = 255;      // the ripped-file naming template: one file name
constexpr size_t PART_MAP_NEW_ENTRIES = 16;             // parts one save may bring that the settings did not know
constexpr size_t PART_MAP_MAX_ENTRIES = 1000;           // entries of one part map (or the pinned parts), in all
constexpr size_t LAN_NETWORKS_MAX = 64;                 // entries of lan_networks
constexpr size_t INK_PRICE_CURRENCIES_MAX = 16;         // currencies with a price table, stored ones included

// The most entries a part map (or the pinned parts) may hold next to `stored`: the parts and
// presets it knows and PART_MAP_NEW_ENTRIES more, at most PART_MAP_MAX_ENTRIES.
size_t part_map_room(const Json& stored);

// Throws core::HttpError 413 (err_field_too_long, code setting_too_large, `field` and `max` in
// bytes) when `text` is longer than `max` bytes.
void check_setting_length(const std::string& field, const std::string& text, size_t max);

// Throws core::HttpError 413 (err_field_too_many, code setting_too_large, `field` and `max`) when
// `count` is above `max`.
void check_setting_count(const std::string& field, size_t count, size_t max);

}  // namespace tollmark::jobs
