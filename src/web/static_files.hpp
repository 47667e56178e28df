#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace tollmark::platform {
class FileSystem;
}

namespace tollmark::web {
// The longest name of a served file a caller may give: no front-end file has a name near it, and a
// longer one names none (judged by its text, before any look of the disk).
constexpr size_t MAX_SERVED_NAME_BYTES = 1024;

// The file below `root` a caller's relative URL path names (platform::file_within: a plain name,
// its real path inside `root`, a file), or nullopt for any other name (.., absolute paths, a drive,
// symbolic links leading out, past MAX_SERVED_NAME_BYTES or with a name in it longer than the disk
// takes) or one that is missing, as `files` tells. A look of the disk that
// fails on the way is told: HttpError 500 (err_path_unresolved), never taken for a missing file.
std::optional<std::filesystem::path> served_file(platform::FileSystem& files, const std::filesystem::path& root,
                                                 std::string_view relative);

// The same file sent, 404 for none.
core::Response serve_static(platform::FileSystem& files, const std::filesystem::path& root, const std::string& relative);
}  // namespace tollmark::web
