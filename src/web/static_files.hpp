#pragma once
#include <filesystem>
#include <string>

#include "core/http.hpp"

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::web {
// A file below `root` named by a relative URL path; 404 for anything outside `root` (.., absolute
// paths, symbolic links leading out) or missing, as `files` tells.
core::Response serve_static(platform::FileSystem& files, const std::filesystem::path& root, const std::string& relative);
}  // namespace tollmark::web
