#pragma once
// Windows-style paths on this machine. Settings written on Windows hold drive letters, UNC names
// and backslashes; local_path maps them onto native paths here:
//   \\host\share\x  ->  $QUARVEL_UNC_ROOT/host/share/x
//   X:\dir\file     ->  $QUARVEL_DRIVE_ROOT/X/dir/file
// Any other text is taken as a native path (backslashes turned into slashes). Safe from any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace tollmark::platform {

std::filesystem::path local_path(std::string_view text);

// Normalises a path the way the program compares paths: separators collapsed, "." dropped, ".."
// resolved, trailing separator removed. Letter case is kept (this file system is case-sensitive).
// A UNC name keeps its two leading separators (\\host\share\x -> //host/share/x), so that
// local_path still maps it under QUARVEL_UNC_ROOT; ".." stops at its share.
std::string normalize_path(std::string_view text);

// Key for comparing two paths for equality (normalize_path of the local path).
std::string path_key(std::string_view text);

// True for a UNC text (two leading slashes or backslashes) or one that maps under QUARVEL_UNC_ROOT.
bool is_unc_text(std::string_view text);

// An example of a full folder path, given in the Windows form (D:\Printer\Mugs), as this system
// writes one: here a folder under /srv (/srv/Printer/Mugs). For texts that show an operator what a
// full path looks like.
std::string native_folder_example(std::string_view windows_form);

}  // namespace tollmark::platform
