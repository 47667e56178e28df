#pragma once
// What a ripped file looks like printed: the per-ink presence images composited over white ink
// and a substrate colour, the small preview picture the RIP stores in the file, and the choice of
// the flip or quarter turn that makes the decoded raster stand like a reference picture.
// Stateless; safe from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "preview/render/image_codec.hpp"
#include "preview/render/substrates.hpp"
#include "preview/ripped/plane_decoder.hpp"

namespace tollmark::preview {

// The simulated print of the planes (white, cyan, light_cyan, magenta, light_magenta, yellow,
// black, clear; others ignored, missing ones blank) on the substrate: an RGB image of the planes'
// size. `images` must not be empty.
Image composite(const PlaneImages& images, Rgb substrate = {255, 255, 255});

// The transforms in the order orientation_like tries them after "unchanged".
inline constexpr const char* ORIENTATIONS[] = {"FLIP_TOP_BOTTOM", "FLIP_LEFT_RIGHT", "ROTATE_180", "ROTATE_90",
                                               "ROTATE_270",      "TRANSPOSE",       "TRANSVERSE"};
// The image under one of ORIENTATIONS (by name); "none" or an unknown name returns it unchanged.
Image transpose_image(const Image& image, std::string_view orientation);
// The transform that best turns `image` into `reference` (scored on 96 x 96 grey probes), or
// nullopt when the image is best left as it is or there is no reference.
std::optional<std::string> orientation_like(const Image& image, const std::optional<Image>& reference);

// The preview picture stored at byte 24576 of a ripped file (preview_size bytes, a BMP read by
// read_bmp_rgb), as RGB; nullopt when there is none that can be read. Never throws.
std::optional<Image> embedded_preview(platform::FileSystem& files, const std::filesystem::path& isi_path, int64_t preview_size);

}  // namespace tollmark::preview
