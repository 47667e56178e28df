#pragma once
// The composite page of an artboard: every placed element drawn at its place, size and angle on
// one page of the artboard's size, from the element files (a PDF's first page as a form XObject, a
// raster as an image XObject). Elements that leave the artboard on the left or right are drawn again
// one artboard width away, so the two edges meet; a printable band clips every drawing.
// The front end measures from the top-left corner, y downward; the page from the bottom-left, y up.
// No shared state, no render lock; safe from any thread.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::prep {

struct PrintableBand {
  double lower_pts = 0;  // above the artboard's bottom edge
  double upper_pts = 0;
};

// The band of `clip` (an object with `lower_pts` and `upper_pts`, numbers or numeric text) clamped
// to the artboard height A = max(0.5, height_in) x 72: 0 <= lower <= upper <= A. Not an object, or a
// member that is no number: the whole height.
PrintableBand normalize_printable_band(const Json& clip, double height_in);

// The "cm" matrix that stretches the source box (src_w x src_h from the origin) to target_w x
// target_h, turns it by theta (counter-clockwise, radians) and centres it on (cx, cy).
std::array<double, 6> placement_matrix(double cx, double cy, double target_w, double target_h, double theta,
                                       double src_w = 1.0, double src_h = 1.0);

// What the composite of `elements` may take at most, from the element files it draws: a PDF's
// file twice over, a JPEG's file, a PNG its pixels (colour and alpha) deflated, each with its
// dictionaries and drawings (COMPOSITE_ELEMENT_BYTES), and the page's own objects
// (COMPOSITE_PAGE_BYTES). An element whose files cannot be looked at counts as none (the composite
// fails on it, or skips it). Never throws.
inline constexpr uint64_t COMPOSITE_PAGE_BYTES = uint64_t{1} << 20;
inline constexpr uint64_t COMPOSITE_ELEMENT_BYTES = uint64_t{64} << 10;
uint64_t composite_bytes_at_most(const core::App& app, const std::string& artboard_id, const Json& elements);

// Writes the composite of `elements` (placement entries, already filtered to the visible ones) to
// `output_path` (through a temporary file beside it). Entries without element files are skipped.
// Throws core::HttpError 400 for an entry whose placement members are missing or not numbers, and
// other exceptions for unreadable sources or a failed write; `output_path` is then unchanged.
void build_composite(const core::App& app, const std::string& artboard_id, double width_in, double height_in,
                     const Json& elements, const std::filesystem::path& output_path,
                     const std::optional<PrintableBand>& band = std::nullopt);

}  // namespace tollmark::prep
