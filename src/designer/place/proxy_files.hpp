#pragma once
// Where the proxy picture of a library item lives and what state it is in. An upload's proxy is
// `proxy.png` in its own folder; a pinned file's proxy is `proxies/<item id>-<size>-<mtime ns>.png`
// in the designer's data folder, so a changed file gets a new name. A failed attempt leaves an
// empty marker beside it (".failed" in place of ".png"). Reads the disk only; safe from any thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

namespace fs = std::filesystem;

inline constexpr const char* PROXIES_DIR = "proxies";
inline constexpr const char* UPLOAD_PROXY_NAME = "proxy.png";

// Size and modification time (nanoseconds since the epoch) of an item's file, links followed.
struct FileVersion {
  uint64_t size = 0;
  int64_t mtime_ns = 0;
};
// The version of the file at `path`; nullopt when its status cannot be read.
std::optional<FileVersion> file_version(platform::FileSystem& files, const fs::path& path);

// The proxy file of an item: "u_" ids name the upload's proxy (`version` unused), others the
// versioned picture under "proxies".
fs::path proxy_file(core::App& app, std::string_view item_id, const FileVersion& version = {});
// The failure marker of a proxy file.
fs::path proxy_marker(const fs::path& proxy);
// "ready" (a regular proxy file), "failed" (a marker of any kind) or "pending".
std::string proxy_state(platform::FileSystem& files, const fs::path& proxy);
// The same for a route that answers by it: throws FileUnreadable (designer/files.hpp) when the
// proxy or its marker cannot be looked at or a folder stands in the proxy's place, so that a proxy
// the disk cannot show is never made again over it.
std::string proxy_state_told(platform::FileSystem& files, const fs::path& proxy);

}  // namespace tollmark::designer
