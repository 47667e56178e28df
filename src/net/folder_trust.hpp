#pragma once
// The trust rule for folders that routes write into or read from (art folders, printer part
// folders): a folder named by a caller must be a real folder of its own, not a root of a drive, a
// file system or a host, and not the program's own folder, a folder inside it or one that contains
// it. Pure, apart from resolving links of local paths (through the file system given); safe from any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace tollmark::net {

enum class FolderRefusal {
  none,           // the folder may be used
  control_chars,  // the text holds control characters
  relative,       // not a full path ("Art", "\Art", "D:Art")
  root,           // a drive, file-system or host root
  program,        // the program folder, a folder inside it or a folder that contains it
  own_share,      // a share of this PC itself that is not one of its drives (\\localhost\Art)
};

// The path a Windows spelling of a folder names: the long-path and device prefixes (\\?\, \\.\,
// \\?\UNC\) taken off, and a share on this PC itself (localhost, a loopback address, or one of
// this PC's names or addresses) brought to the folder of this PC it is: \\localhost\C$\Art is
// C:\Art. `own_share` is set for a share of this PC that names no drive (its folder is not known
// from the text). Any other text is given back as it is. Pure text; runs the same on every system.
struct NamedFolder {
  std::string text;
  bool own_share = false;
};
// The names this PC goes by in a share path besides localhost and its loopback addresses: its
// host name and fully qualified name (a host text with either's first label, a trailing dot or
// not, is this PC), and every address of every adapter (IPv4 in any numeric form, IPv6 with or
// without a zone, in brackets or in the ipv6-literal.net form).
struct ThisPcNames {
  std::vector<std::string> names;
  std::vector<std::string> addresses;
};
// This PC's names and addresses as the system tells them now.
ThisPcNames this_pc_names();
NamedFolder windows_folder_named(std::string_view text, const ThisPcNames& own);
// The same with this PC's host name alone.
NamedFolder windows_folder_named(std::string_view text, std::string_view own_host);

// Why `folder` cannot be used, judged on its text (variables already expanded, normalised here)
// and, for a local path, on its real path with links followed on both sides. A network folder is
// judged by its text alone, so no call waits on a share that does not answer. A share root
// (\\host\share) is a folder of its own.
// Links are resolved through `files`.
FolderRefusal folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir);
// The same, with this PC's names given (for tests of the Windows forms).
FolderRefusal folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir,
                             const ThisPcNames& own);
FolderRefusal folder_refusal(platform::FileSystem& files, std::string_view folder, const std::filesystem::path& program_dir,
                             std::string_view own_host);

// True when the normalised `path` equals the normalised `folder` or lies below it.
bool path_inside_folder(const std::string& path, const std::string& folder);

}  // namespace tollmark::net
