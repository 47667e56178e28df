#pragma once
// Light copies of heavy pages for previews: a one-page PDF of the same page in which every image
// much larger than a render of a given height can show is resampled down (box filter, Flate level
// 1), private application data dropped. Nothing is shared between calls; safe from any thread as
// long as each call has its own document.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class QPDF;

namespace tollmark::preview {

inline constexpr int PROXY_MAX_DEPTH = 16;                       // resource nesting the image walk enters
inline constexpr double PROXY_OVERSIZE_MARGIN = 1.1;             // oversized: longer side > cap x margin
inline constexpr uint64_t PROXY_MAX_DECODED_BYTES = 268435456;  // larger images are left as they are

using ProxyStats = std::map<std::string, long long>;

struct ProxyResult {
  std::string pdf_bytes;
  ProxyStats stats;  // "shrunk", "pixels_before", "pixels_after", "skipped_*", "error:<kind>"
};

// The longer side, in pixels, of the page's media box rendered `target_px` tall; 0 for a page of
// zero height.
int proxy_page_cap(QPDF& pdf, int page_index, int target_px);

// True when page `page_index` (checked by the caller) has an image longer than its cap x 1.1.
bool needs_proxy(QPDF& pdf, int page_index, int target_px = 1400);

// The one-page proxy of page `page_index` of the file. Throws when the file cannot be read, the
// page does not exist or the document cannot be written; failures of single images are counted.
ProxyResult build_page_proxy(const std::filesystem::path& pdf_path, int page_index, int target_px = 1400);

// Box-filter resize of interleaved 8-bit samples (each component on its own).
std::vector<uint8_t> resample_box(const uint8_t* raw, int width, int height, int ncomp, int new_width, int new_height);

}  // namespace tollmark::preview
