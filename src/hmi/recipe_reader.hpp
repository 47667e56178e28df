#pragma once
// The HMI's recipe files (XML, root element PrintRecipe): the fifteen print settings the program
// shows, stores and compares, and the flag with which an artwork recipe defers to its part's
// default recipe. The HMI rewrites these files while it runs; a read is accepted only when the
// file kept its size and modification time across it. Safe from any thread.
#include <array>
#include <optional>
#include <string>

#include "hmi/hmi_files.hpp"
#include "util/json.hpp"

namespace tollmark::hmi {

inline constexpr int RECIPE_READ_TRIES = 4;

enum class RecipeKind { flag, number, text };
struct RecipeField {
  const char* key;
  const char* section;
  const char* tag;
  RecipeKind kind;
};

inline constexpr std::array<RecipeField, 15> RECIPE_FIELD_MAP{{
    {"clear_glass_cure", "PrinterSettings", "PrintClearGlass", RecipeKind::flag},
    {"primer_enable", "PrinterSettings", "PrimerEnable", RecipeKind::flag},
    {"print_gap", "PrinterSettings", "PrintGap", RecipeKind::number},
    {"print_r_speed", "PrinterSettings", "PrintRSpeed", RecipeKind::number},
    {"artwork_y_offset", "PrinterSettings", "ArtworkYOffset", RecipeKind::number},
    {"pin1", "CureLampSettings", "UVLevelPin1", RecipeKind::number},
    {"pin2", "CureLampSettings", "UVLevelPin2", RecipeKind::number},
    {"pin3", "CureLampSettings", "UVLevelPin3", RecipeKind::number},
    {"pin3_extension", "CureLampSettings", "PrintXPin3Extension", RecipeKind::number},
    {"pin2_extension", "CureLampSettings", "PrintXPin2Extension", RecipeKind::number},
    {"final_lamp", "CureLampSettings", "UVLevelFinal", RecipeKind::number},
    {"final_cure_scale", "CureLampSettings", "FinalCureScale", RecipeKind::number},
    {"recipe_print_mode", "PrinterSettings", "RecipePrintMode", RecipeKind::text},
    {"white_no_mask", "PrinterSettings", "WhiteNoMask", RecipeKind::flag},
    {"clear_no_mask", "PrinterSettings", "ClearNoMask", RecipeKind::flag},
}};

// {use_part_default: true/false/null, values: {the fifteen keys in order, null where missing}},
// read through `files`, or nullopt when the file (or its folder) is missing, the root is not PrintRecipe, or no attempt
// read one whole version of it (then one INFO line "Recipe <path> not readable (...)").
// `path` is a path of this machine or a Windows text (mapped through platform::local_path).
// `wait` as for read_stable.
std::optional<Json> read_hmi_recipe(platform::FileSystem& files, const std::string& path, const RetryWait& wait = {});

// The recipe values of an XML text already read; nullopt when the root is not PrintRecipe or the
// text is not well-formed.
std::optional<Json> recipe_from_xml(const std::string& data);

std::optional<bool> recipe_bool(const std::optional<std::string>& text);
std::optional<double> recipe_num(const std::optional<std::string>& text);

}  // namespace tollmark::hmi
