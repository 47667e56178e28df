#pragma once
// Content bounds of a multi-layer PDF: the vertical extent of everything any page paints, as the
// union over all pages. Every page is rendered; a second pass renders an in-memory copy in which
// every ink paints grey and all optional content shows, so spot layers count even where their
// alternate colour renders white or their layer is hidden.
//
// Heights are in points in the upright visible frame (measured upwards from the shown bottom edge).
// Safe from any thread: rendering happens under the process-wide render lock passed in, which is
// re-entrant, so a caller that already holds it may call in.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "preview/rasteriser.hpp"

namespace tollmark::rip {

constexpr double RENDER_SCALE = 2.0;        // bitmap pixels per point (144 per inch)
constexpr int CONTENT_THRESHOLD = 245;      // a channel below this is content (normal pass)
constexpr int ALL_INK_THRESHOLD = 255;      // anything but pure white is content (all-ink pass)
constexpr double CONTENT_MARGIN_PTS = 1.0;  // added above the top and below the bottom

struct ContentBounds {
  double top_y = 0;
  double bottom_y = 0;
};

// In-memory copies of a PDF for the two render passes: `view` the document with Separation /None
// made to paint nothing (only when it has such a space), `all_ink` the all-ink copy (every ink but
// None painting grey, every optional-content group shown). Both empty when the file cannot be
// copied (a warning naming the file is logged).
struct RenderCopies {
  std::optional<std::string> view;
  std::optional<std::string> all_ink;
};
RenderCopies render_copies(const std::filesystem::path& pdf_path);

// The all-ink copy of a PDF as the bytes of a complete PDF file (never written to disk), or
// nullopt when it cannot be made (a warning naming the file is logged).
std::optional<std::string> all_ink_document(const std::filesystem::path& pdf_path);

// Top and bottom of the content of the first `page_count` pages (at most the pages the rasteriser
// sees), with CONTENT_MARGIN_PTS added and clipped to [0, tallest page height]. When no page paints
// anything: (tallest page height, 0). Throws preview::RasterError when a document cannot be opened
// or a page cannot be rendered (the lock is released first).
ContentBounds find_content_bounds(const std::filesystem::path& pdf_path, int page_count,
                                  std::recursive_mutex& render_lock);

struct RowSpan {
  int first = 0;
  int last = 0;
};
// First and last row of an RGB bitmap holding a pixel with any channel below `threshold`, or
// nullopt for a blank bitmap.
std::optional<RowSpan> content_rows(const preview::Bitmap& bitmap, int threshold);

}  // namespace tollmark::rip
