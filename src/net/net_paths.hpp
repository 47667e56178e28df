#pragma once
// Rules for folder paths that may lie on another PC: UNC names (\\host\share\...), drive letters
// mapped to shares, and paths that the environment variable QUARVEL_TREAT_REMOTE names as remote.
// All of them work on the path's text (Windows style); platform::local_path reaches the folder
// on this machine. Safe from any thread; none of them throws for an ordinary path.
#include <optional>
#include <string>
#include <string_view>

namespace tollmark::net {

// The path with its drive designator replaced by the share it is mapped to ("Z:\Jobs" ->
// "\\NAS\Art\Jobs"); the path unchanged when the drive is not a mapped network drive.
std::string resolve_mapped_drive(std::string_view path);

// The path on a mapped network drive in its UNC form; any other path unchanged.
std::string resolve_network_path(std::string_view path);

// True for a path on another PC: a UNC path (after mapped-drive resolution, either slash), or a
// path that begins with one of the ';'-separated prefixes of QUARVEL_TREAT_REMOTE (case-sensitive).
bool path_is_remote(std::string_view path);

// The share root "\\host\share" (or "\\host") of a network path; any other path unchanged.
std::string unc_host(std::string_view path);

// The PC's name in lower case from a UNC text (no mapped-drive resolution); nullopt otherwise.
std::optional<std::string> bare_host(std::string_view path);

// Cleans a folder path as the operator typed or pasted it: surrounding quotes, file:// and smb://
// addresses, "//" starts, forward slashes of Windows paths, trailing backslashes.
std::string normalize_typed_folder_path(std::string_view text);

// Normalises a path the way Windows does for a UNC or drive path (backslashes, "." and ".."
// resolved, separators collapsed, no trailing separator except a root; case kept); any other
// path the way platform::normalize_path does. Empty stays empty.
std::string normalize_folder_path(std::string_view text);

// Joins a folder and a name with the separator the folder's style uses (backslash for UNC and
// drive paths, slash otherwise), unless the folder already ends with a separator.
std::string join_folder_path(std::string_view folder, std::string_view name);

// True for text that is a UNC or drive-letter path.
bool is_windows_style(std::string_view path);

}  // namespace tollmark::net
