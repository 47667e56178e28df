#pragma once
// The AutoPrep front end: its folder (autoprep_module/frontend), a lookup of asset names that cannot
// leave that folder, the asset version that makes browsers fetch a changed style sheet and script,
// and the page itself, read from disk on every request.
#include <filesystem>
#include <optional>
#include <string>

#include "core/router.hpp"
#include "platform/file_system.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::web {

// The bundle's autoprep_module/frontend when it is a folder, else the program folder's one.
std::filesystem::path autoprep_frontend_dir(const core::App& app);

// An existing regular file inside `root` named by `filename`, or nullopt (names with a ".."
// component, names leaving the folder through links or drive letters, folders and missing files).
std::optional<std::filesystem::path> safe_asset_path(platform::FileSystem& files, const std::filesystem::path& root, const std::string& filename);

// Newest modification time of autoprep.html/.css/.js in whole seconds, else the program version.
std::string autoprep_asset_version(platform::FileSystem& files, const std::filesystem::path& root);

// The content type of a front-end file: by its exact name, then by its lower-cased extension, then
// the extension's usual type ("application/octet-stream" when none is known).
std::string autoprep_asset_type(const std::filesystem::path& file);

// The AutoPrep page (200), or 500 "AutoPrep frontend is missing".
core::Response load_autoprep_page(core::App& app);

void register_autoprep_routes(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::web
