#pragma once
// The two images of a raster element: the raw source (the upload's pixels as RGBA, never edited)
// and the current raster (a copy, or the result of background removal or of an object mask).
// File to file; no locks, no error handling: the calling route owns both.
#include <filesystem>

#include "prep/autoprep/background_removal.hpp"

namespace tollmark::prep {

// Writes the upload as the RGBA PNG `raw_path`, then the current raster `output_path`: the raw
// source with its background removed (`options`, read from the raw source) or, without
// `remove_bg`, a byte-for-byte copy of it. Returns `output_path`.
std::filesystem::path autoprep_prepare_raster_source(platform::FileSystem& files, const std::filesystem::path& input_path,
                                                     const std::filesystem::path& raw_path,
                                                     const std::filesystem::path& output_path, bool remove_bg = true,
                                                     const BackgroundRemoval& options = {});

// Multiplies an object mask (any image, read as ITU-R 601 luma, its alpha ignored; stretched to
// the raster's size with Lanczos when it differs; blurred by the edge feather when
// `smooth_edges`) into the alpha of `src_path` and saves the result atomically as `output_path`,
// which may be `src_path` itself. Returns `output_path`.
std::filesystem::path autoprep_apply_alpha_mask(platform::FileSystem& files, const std::filesystem::path& src_path,
                                                const std::filesystem::path& mask_path,
                                                const std::filesystem::path& output_path, bool smooth_edges = true);

}  // namespace tollmark::prep
