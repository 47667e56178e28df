#pragma once
// Which folders count as printer folders, whether a path lies inside one, and the send guard that
// refuses a send whose part has no printer folder. Every answer is read from the settings at the
// call; nothing is cached. Safe from any thread; nothing here throws for odd paths.
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::core {
struct Request;
}

namespace tollmark::parts {

// A path in the absolute form the printer-folder tests compare: Windows paths with backslashes,
// "." and ".." resolved, no trailing separator except after a root; a relative path completed
// against the current folder. Letter case is kept; the disk is not consulted.
std::string absolute_folder_form(const std::string& path);

// Every non-empty entry of `media_printer_folders` in the settings' order, then `scan_code_folder`
// when set, in absolute form, first of equal texts kept.
std::vector<std::string> configured_isi_printer_folders(core::App& app);

// Lexical test: `path` lies in `folder` (or is it) when the folder is a leading run of whole
// components of the path. Roots compare without regard to case; the folder's part of the path
// must match the folder's own spelling exactly.
bool path_is_inside_folder(const std::string& path, const std::string& folder);

// Resolving test (through `files`): links followed as far as the path exists, letter case ignored;
// true at the first non-empty folder that contains the path. A path or folder that cannot be
// resolved is in none.
bool resolved_path_in_folders(platform::FileSystem& files, const std::string& path, const std::vector<std::string>& folders);

// The part a send of a file to `preset` goes to: the requested part when given, else the preset's
// only assigned part, else "".
std::string send_category(const Json& preset, const std::string& requested_category);

// The send guard: nullopt when the send's part has a printer folder (reachable or not), else the
// message to refuse it with in the request's language (logged once as "Send blocked: ...").
std::optional<std::string> missing_part_folder_error(core::App& app, const Json& preset,
                                                     const std::string& requested_category,
                                                     const core::Request* req = nullptr);

// The same guard for a send of no part only (none asked for, and the preset serving several parts
// or none), which could never reach a printer folder; a named part without its folder yet passes
// (its copy lands once the operator gives the part its folder).
std::optional<std::string> no_part_send_error(core::App& app, const Json& preset, const std::string& requested_category,
                                              const core::Request* req = nullptr);

}  // namespace tollmark::parts
