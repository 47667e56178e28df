#pragma once
// The settings load at start-up: the stored document (or its mirror), repaired and migrated, then
// installed as the process's settings.
#include <filesystem>
#include <optional>
#include <utility>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::settings {

class Settings;

}  // namespace tollmark::settings

namespace tollmark::app {
// The stored document of `path` (or of its mirror) and the data notice the load must add, if any.
// Blocks saves of `path` in `settings` when the file exists but must not be overwritten.
std::pair<std::optional<Json>, std::optional<Json>> load_saved_config(settings::Settings& settings, const std::filesystem::path& path);
// Loads, repairs and migrates the settings file of app.settings.path() and installs the result as
// the document (writing the file back when the load or the migration asks for it). Never throws
// for a missing, unreadable or damaged file.
void load_config(core::App& app);
}  // namespace tollmark::app
