#pragma once
// The BMP picture a ripped file carries as its preview, read by our own small reader: a file from
// the RIP never reaches a general image library. It reads what BMP writers put in such files: the
// OS/2 header (12 bytes) and the Windows header (40 bytes) with its later versions (52 to 124),
// 1, 4 and 8 bits with a palette, 16, 24 and 32 bits plain or with channel masks, rows bottom-up
// or top-down. Compressed pictures (RLE, embedded JPEG or PNG) give none. Every size is checked
// against the bytes given before anything is made from it. Pure; safe from any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "preview/render/image_codec.hpp"

namespace tollmark::preview {

constexpr int64_t BMP_MAX_SIDE = 32768;            // pixels of a side, at most
constexpr int64_t BMP_MAX_PIXELS = int64_t{1} << 24;  // pixels of a picture, at most (48 MiB as RGB)

// The picture as RGB (alpha, when there is one, is not used); nullopt for bytes that are no BMP this
// reads, or a picture larger than the bounds above or than the bytes hold.
std::optional<Image> read_bmp_rgb(std::string_view bytes);

}  // namespace tollmark::preview
