#pragma once
// The pixel tiles of a design: the zlib check of an uploaded tile, the tile list of a design or
// version folder, and the sending of one stored tile.
#include <filesystem>
#include <string_view>

#include "platform/file_system.hpp"
#include "core/http.hpp"
#include "util/json.hpp"

namespace tollmark::designer {

namespace fs = std::filesystem;

constexpr size_t DESIGNER_TILE_MAX_BYTES = 8388608;                               // 8 MiB body
constexpr size_t DESIGNER_TILE_MAX_RAW = 512 * 512 * 16;                          // inflated

// True when `data` is one complete zlib stream, nothing after it, inflating to at most
// DESIGNER_TILE_MAX_RAW bytes. Never produces more than that plus one byte of output.
bool tile_inflates(std::string_view data);

// The tiles stored under `folder`/tiles: entries {layer, tx, ty, bytes}, by layer, then ty, then tx.
// Throws fs::filesystem_error when a folder cannot be listed or a tile looked at, and
// FileUnreadable for a folder standing in a tile's place.
Json tile_list(platform::FileSystem& files, const fs::path& folder);

// The stored tile at `path` as it lies on disk (always 200 and the whole file); nullopt when nothing
// is there. Throws fs::filesystem_error when it cannot be looked at or opened, FileUnreadable when
// something other than a file stands in its place.
std::optional<core::Response> send_tile(platform::FileSystem& files, const core::Request& req, const fs::path& path);

}  // namespace tollmark::designer
