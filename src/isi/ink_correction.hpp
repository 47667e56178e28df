#pragma once
// Ink correction by drop size. The RIP reports ink per channel as if a dot of drop level 1, 2 or
// 3 used 1, 2 or 3 units; the printer's real drop volumes differ. The correction counts the dots of
// each level in the raster of the multi-level channels, turns the counts into one factor per
// channel from the profile's level volumes, applies the factors (level 1 volume for single-level
// channels), doubles the dual-head channels and rounds to 4 decimals.
//
// Stateless; safe from any thread. The raster is read row by row and counted as it lies in the
// file, a small read window per counting thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "isi/dot_count.hpp"
#include "isi/ink_profiles.hpp"
#include "platform/file_system.hpp"
#include "util/json.hpp"

namespace tollmark::settings {
class Settings;
}

namespace tollmark::isi {

namespace fs = std::filesystem;

struct IsiHeader;

// What the raster count needs to know of a ripped file.
struct IsiRasterFacts {
  fs::path path;
  int64_t hdots = 0;
  int64_t vdots = 0;
  int64_t preview_size = 0;
  std::vector<std::string> colormap;  // plane order; empty: the profile's binary_order
  std::string compression;            // "NONE" (any case): uncompressed rows, else PackBits
  platform::FileSystem* files = nullptr;  // the file is read through it (the App's); null: this machine's
};

IsiRasterFacts raster_facts(const fs::path& path, const IsiHeader& header);
// From a header record as stored (keys hdots, vdots, preview_size, colormap, compression; each
// missing one counts as 0 or empty).
IsiRasterFacts raster_facts(const fs::path& path, const Json& header_record);

// Correction factor per multi-level channel (max_drops value 2 or more), in max_drops order, as an
// object channel -> factor (unrounded). Empty (no correction) when no channel needs counting, the
// profile has no level volumes, or the file cannot be read or its raster lies outside the file
// (each of the last logged as a warning beginning "Binary correction: ").
// A large raster is counted in bands of rows on several threads, one per `band_min_bytes` of
// decoded rows (up to a few); the result is the same whatever the split.
constexpr uint64_t BINARY_BAND_MIN_BYTES = 16ull << 20;
Json compute_binary_corrections(const IsiRasterFacts& raster, const Json& max_drops, const MachineProfile& profile,
                                uint64_t band_min_bytes = BINARY_BAND_MIN_BYTES);

// Corrected ink: one entry per key of raw_ink (other than "total"), in its order, then "total",
// the sum of the rounded entries. raw_ink is a header's ink_usage_ml, max_drops its
// max_drop_sizes. With a raster (non-empty path) and a drop size of 2 or more the raster is
// counted; without one the multi-level channels get the level-1 volume.
Json compute_corrected_ink(const Json& raw_ink, const Json& max_drops, const MachineProfile& profile,
                           const IsiRasterFacts* raster = nullptr);
Json compute_corrected_ink(const Json& raw_ink, const Json& max_drops, const settings::Settings& settings,
                           const IsiRasterFacts* raster = nullptr);

}  // namespace tollmark::isi
