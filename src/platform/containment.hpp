#pragma once
// Whether a path lies within a folder: the one rule every check of "inside this folder" uses (the
// program's own folders, the served front-end files, the art folders, the RIP's hot folders).
//
// Paths are judged as Windows reads them: either slash separates names, names match whatever their
// case, a name loses the dots and blanks it ends with ("Art. " is "Art"), "." names nothing and
// ".." takes the name before it away (never above the root); \\?\C:\x and \\.\C:\x are C:\x,
// \\?\UNC\host\share is \\host\share. A root is a drive ("C:\"), a share (\\host\share) or this
// machine's own "/"; nothing lies within a relative path ("Art", "\Art", "D:Art") nor within
// another root. Safe from any thread.
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/file_system.hpp"

namespace tollmark::platform {

// True when the text `path` is `folder` (unless `folder_itself` is false) or lies below it, both
// judged by their text alone.
bool lies_within(std::string_view path, std::string_view folder, bool folder_itself = true);

// The answer for the paths as they really are: both resolved through `files` (links followed on
// both sides), then judged as above.
struct Within {
  bool inside = false;
  std::error_code error;  // the resolution's own error (inside is false then): told, never taken for "outside"
};
Within lies_within(FileSystem& files, const std::filesystem::path& path, const std::filesystem::path& folder,
                   bool folder_itself = true);

// True when a resolution's error says the path leads nowhere (no such name, a name on its way that
// is no folder, a loop of links): a path that lies within no folder. Any other error is the disk's
// own, to be told.
bool leads_nowhere(const std::error_code& ec);

// The file `relative` names under `root`, for a name a caller gives (a served file): its real path
// in `file`. Refused (invalid_argument) unless the name is plain: not empty, relative, separated by
// "/" alone, without "." or ".." or empty names, without a drive, a stream (":") or a control
// character; no_such_file_or_directory when its real path leads outside `root` or is no file;
// else the error of a resolution or a look, to be told.
std::error_code file_within(FileSystem& files, const std::filesystem::path& root, std::string_view relative,
                            std::filesystem::path& file);

}  // namespace tollmark::platform
