#pragma once
#include <filesystem>
#include <string>

#include "core/http.hpp"

namespace tollmark::web {
// A file below `root` named by a relative URL path; 404 for anything outside `root` (.., absolute
// paths, symbolic links leading out) or missing.
core::Response serve_static(const std::filesystem::path& root, const std::string& relative);
}  // namespace tollmark::web
