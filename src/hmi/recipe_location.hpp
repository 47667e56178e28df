#pragma once
// Which recipe the HMI applies to a ripped file in a part's printer folder: the artwork recipe
// beside the file (same stem, .xml in any case) unless it defers to the part default; otherwise
// the part default recipe for the file's resolution, in the part's "<first word>_DefaultRecipes"
// folder, named "<hdpi>x<vdpi>_<first word>.xml" (resolution within RECIPE_DPI_TOLERANCE).
// Nothing is cached; safe from any thread. Database failures while listing a job's copies reach
// the caller (core::DbError); missing files and folders only leave fields empty.
//
// The effective recipe record: {source ("none", "artwork", "part_default"), file, values, read_at,
// isi, hdpi, vdpi, artwork_file, artwork_uses_part_default, part_default_file}, null where absent.
#include <optional>
#include <string>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::hmi {

inline constexpr double RECIPE_DPI_TOLERANCE = 0.01;

Json effective_recipe(core::App& app, const Json& job);
Json effective_recipe_for_isi(core::App& app, const std::string& isi_path, const std::string& part_folder = "",
                              std::optional<double> hdpi = std::nullopt, std::optional<double> vdpi = std::nullopt);

// The job's ripped file whose recipe applies: an adopted job's file, else its first page's copy in
// the printer folder; "" when none.
std::string job_recipe_isi(core::App& app, const Json& job);
// The recipe files are looked for through `files`.
std::optional<std::string> artwork_recipe_path(platform::FileSystem& files, const std::string& isi_path);
// `unread`, when given, is set when the default-recipe folder is there but cannot be listed.
std::optional<std::string> part_default_recipe_path(platform::FileSystem& files, const std::string& part_folder,
                                                    std::optional<double> hdpi, std::optional<double> vdpi,
                                                    bool* unread = nullptr);

// The last component of a folder path (either separator), "" for a root.
std::string last_component(const std::string& path);
// The folder part of a path text (either separator).
std::string folder_of(const std::string& path);
// `a` and `b` joined with the separator `a` uses (a backslash for a Windows text).
std::string join_path_text(const std::string& a, const std::string& b);

}  // namespace tollmark::hmi
