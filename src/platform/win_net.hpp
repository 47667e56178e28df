#pragma once
// The Windows side of network folders, as this machine can answer it:
// - Windows error numbers for file-system failures (a missing local folder is "path not found",
//   a missing host under QUARVEL_UNC_ROOT is "bad network path", never the other way round);
// - mapped drive letters: a folder QUARVEL_DRIVE_ROOT/X that is a symbolic link into
//   QUARVEL_UNC_ROOT/host/share counts as drive X: mapped to \\host\share;
// - drive letters in use: the one-letter folders under QUARVEL_DRIVE_ROOT;
// - the shares of a PC: the fake tool "netshareenum" in QUARVEL_TOOL_DIR when present, else the
//   folders under QUARVEL_UNC_ROOT/host (all disk shares);
// - the user profile folder (HOME) and the public profile (PUBLIC).
// Safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tollmark::platform {

// Windows error numbers the program speaks about.
constexpr int WIN_FILE_NOT_FOUND = 2;
constexpr int WIN_PATH_NOT_FOUND = 3;
constexpr int WIN_ACCESS_DENIED = 5;
constexpr int WIN_NOT_SAME_DEVICE = 17;
constexpr int WIN_SHARING_VIOLATION = 32;
constexpr int WIN_LOCK_VIOLATION = 33;
constexpr int WIN_BAD_NETPATH = 53;
constexpr int WIN_BAD_NET_NAME = 67;
constexpr int WIN_FILE_EXISTS = 80;
constexpr int WIN_DISK_FULL = 112;
constexpr int WIN_SEM_TIMEOUT = 121;
constexpr int WIN_NETWORK_UNREACHABLE = 1231;

// The Windows error number that Windows would report for the POSIX error `err` of an operation on
// `path` (a native path); nullopt when there is no close equivalent.
std::optional<int> windows_error_for(int err, const std::filesystem::path& path);

// "\\host\share" that drive `letter` is mapped to; nullopt for a drive that is not a network drive.
std::optional<std::string> mapped_drive_unc(char letter);

// Bit mask of the drive letters in use (bit 0 = A:).
uint32_t logical_drives();

struct ShareEntry {
  std::string name;
  uint32_t type = 0;  // kind in the low bits (0 disk, 1 printer, 2 device, 3 IPC) plus flags
};
struct ShareEnumBatch {
  uint32_t status = 0;  // 0 success, 234 more data, else a Windows or network-API status
  std::vector<ShareEntry> entries;
};
// One call of the share enumeration for `host` ("\\PC"), continuing at `resume` (0 first).
// Throws std::system_error when the enumeration cannot run at all.
ShareEnumBatch enum_shares(const std::string& host, uint32_t& resume);

// The user profile folder of the account the program runs under, and the public profile.
std::filesystem::path user_profile_dir();
std::filesystem::path public_profile_dir();

}  // namespace tollmark::platform
