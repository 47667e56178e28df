#pragma once
// The languages manifest (translations/languages.json) and the translation tables, read once at
// start into app.i18n and only read afterwards (safe from any thread after the load).
//
// A packaged build may carry its own front-end files in a folder apart from the program folder
// (app.paths.resource_dir); copies there take precedence over copies in the program folder.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::web {

constexpr const char* LANGUAGES_MANIFEST = "languages.json";

// A new copy of the manifest used when none can be read: source "en", offered ["en"], hidden [].
Json fallback_languages();

// True for "de", "deu", "pt-BR": two or three lower-case letters, optionally "-" and letters/digits.
bool is_language_code(std::string_view code);

// The folder of the build's own front-end files when it differs from the program folder.
std::optional<std::filesystem::path> frozen_bundle_dir(const core::App& app);
// The translations folder: the bundle's when it has one, else the program folder's (existing or not).
std::filesystem::path translations_dir(const core::App& app);

// Reads and checks tdir/languages.json. On any failure logs one ERROR line and returns the fallback
// manifest. Never throws.
Json read_languages_manifest(platform::FileSystem& files, const std::filesystem::path& tdir);

// Fills app.i18n from the translations folder (called once, before the settings are loaded).
// Problems are logged; never throws.
void load_translations(core::App& app);

// Program-folder copies of resources that the bundle's copies override (empty without a bundle).
std::vector<std::filesystem::path> stale_frozen_overrides(const core::App& app);
// Logs one WARNING line for each of them.
void warn_stale_frozen_overrides(core::App& app);

}  // namespace tollmark::web
