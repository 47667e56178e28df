#pragma once
// Which files the art routes may touch: files inside the pinned art folders (setting
// `art_folders`) or inside the program's ProcessedPDFs folder. The lexical guard compares
// normalised Windows-style texts (case counts, nothing touches the disk); the opening guard also
// follows links, so a link inside a pinned folder that leads out of it is refused. Reads the
// settings at each call; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/folder_trust.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::net {

// Virtual paths of the front end's tutorial examples; they name no file.
inline constexpr std::string_view TUTORIAL_EXAMPLE_PREFIX = "quarvel-example:";

bool is_tutorial_example_path(std::string_view value);

// Lexical normalisation of a Windows-style path ("/" to "\", "." and ".." folded, repeated and
// trailing separators dropped except after a root); native paths the platform way. Case is kept.
std::string normalize_art_path(std::string_view text);

using net::path_inside_folder;

// The lexical guard: false for tutorial paths, else whether the path lies inside ProcessedPDFs
// or one pinned folder.
bool is_path_in_art_folders(core::App& app, std::string_view file_path);

// The guard for a route that opens the file: the lexical guard, then the file's real path (links
// followed) must lie inside the real path of a root that matched. Returns the real local path to
// open, or nullopt when refused. A file that does not exist yet is judged by its real folder. A
// look of the disk that fails on the way is told: HttpError 500 (err_path_unresolved).
// `allow_processed` false admits the pinned folders only.
std::optional<std::filesystem::path> guarded_art_path(core::App& app, std::string_view file_path,
                                                      bool allow_processed = true);

// The folder key of per-file settings and notes: "" for an empty folder, else the normalised
// folder in lower case ("D:/Art/Cups/" -> "d:\art\cups").
std::string normalize_file_folder(std::string_view folder);

// %NAME%, $NAME and ${NAME} replaced by the environment's value; unset names stay as written.
std::string expand_env_vars(std::string_view text);

}  // namespace tollmark::net
