#pragma once
// The designer's ids and names (design ids, layer ids, tile names, device ids), the relative path
// of a tile file, and the designer's time text. Pure functions; no disk access.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tollmark::designer {

constexpr int DESIGNER_TILE_PX = 512;
constexpr double DESIGNER_LOCK_TTL_S = 120.0;
constexpr size_t DESIGNER_LABEL_MAX = 200;

// 32 lower-case hex digits.
bool is_doc_id(std::string_view text);
// 1 to 48 letters, digits, "_" and "-".
bool is_layer_id(std::string_view text);
// 8 to 64 letters, digits, "_" and "-".
bool is_device_id(std::string_view text);
// Column and row of a tile name "<tx>_<ty>" (1 to 4 digits each); nullopt for anything else.
std::optional<std::pair<int, int>> parse_tile_name(std::string_view text);

// The layer folder's name: the layer id's bytes as lower-case hex ("bg" -> "6267").
std::string layer_folder_name(std::string_view layer);
// The layer id of a layer folder's name (hex digits of either case, ASCII bytes); nullopt when the
// name does not decode or the result is not a layer id.
std::optional<std::string> layer_from_folder(std::string_view folder);
// tiles/<layer folder>/<tx>_<ty>.z, or nullopt for an invalid layer id or tile name.
std::optional<std::filesystem::path> tile_rel(std::string_view layer, std::string_view tile);

// Characters (code points) of a UTF-8 text, and its first `n` characters.
size_t text_chars(std::string_view text);
std::string first_chars(std::string_view text, size_t n);

// Now as epoch seconds with fraction.
double designer_now();
// UTC "%Y-%m-%dT%H:%M:%SZ", the fraction dropped.
std::string designer_iso(double epoch);

}  // namespace tollmark::designer
