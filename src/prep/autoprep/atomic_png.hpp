#pragma once
// Saving an AutoPrep raster: the PNG is encoded in full (or a saved one read in full), written to
// "<target>.<12 hex>.tmp" beside the target and renamed over it, so the target holds either its old
// or its new image, never half of one, and no temporary file is left behind.
#include <filesystem>

#include "platform/file_system.hpp"
#include "prep/raster_io.hpp"

namespace tollmark::prep {

// Makes the target's folder as needed. Throws when encoding or writing fails; the target then
// still holds its previous content (or is still absent).
void autoprep_atomic_save_png(platform::FileSystem& files, const RgbaRaster& img, const std::filesystem::path& output_path);

// Replaces `output_path` by a copy of the file `source` the same way. Throws when the source cannot
// be read or the copy cannot be written; the target then still holds its previous content.
void autoprep_atomic_copy_png(platform::FileSystem& files, const std::filesystem::path& source, const std::filesystem::path& output_path);

}  // namespace tollmark::prep
