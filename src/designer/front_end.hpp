#pragma once
// The editor's built front end, served under /designer/ from "designer/dist" in the program's
// resource folder: revalidated files, never-changing files under assets/, and the not-built page.
#include <filesystem>
#include <optional>
#include <string>

#include "core/router.hpp"
#include "platform/file_system.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr const char* DESIGNER_IMMUTABLE = "public, max-age=31536000, immutable";
constexpr const char* DESIGNER_REVALIDATE = "no-cache";
constexpr const char* DESIGNER_NOT_BUILT =
    "<!doctype html><meta charset=\"utf-8\"><title>Designer not built</title>"
    "<p>Designer not built: run npm run build in designer/</p>";

fs::path dist_dir(core::App& app);
// The MIME type of a servable suffix (lower case, with the dot), or "" when it may not be served.
std::string designer_mime(const std::string& suffix);
// The resolved path of a servable regular file named by `rel` below `dist`, or nullopt.
std::optional<fs::path> dist_file(platform::FileSystem& files, const fs::path& dist, const std::string& rel);

void add_front_end_handlers(core::App& app, core::HandlerMap& handlers);

}  // namespace tollmark::designer
