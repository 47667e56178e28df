#pragma once
// Page previews into the in-memory image cache: a page at a height bucket, or a 64-pixel thumbnail
// found in memory, on disk, shrunk from a cached larger preview or rendered last. Rasterising runs
// under the App's render lock; preparing the source, encoding and the caches run outside it.
// Callers read the image back from app.service<PreviewMemoryCache>().
#include <filesystem>
#include <set>
#include <string>

#include "preview/rasteriser.hpp"
#include "preview/render/prepared_source.hpp"
#include "util/json.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::preview {

inline constexpr int PREVIEW_JPEG_QUALITY = 85;
inline constexpr const char* PREVIEW_MIME = "image/jpeg";

// How a scale is chosen from the page size in points.
using ScaleForPage = std::function<double(double width_pt, double height_pt)>;

// Rasterises the prepared page under the render lock (an index outside the document renders page
// 0), RGB on white. Throws RasterError and the prepared source's failures.
Bitmap rasterise_prepared(core::App& app, const PreparedSource& source, const ScaleForPage& scale_for);

// The proxy lookup the previews use: a built proxy of the page when the App has one, else the file.
ProxyLookup preview_proxy_lookup(core::App& app);

// Ensures the memory cache holds the page at validated_height(requested_height). Failures throw.
void render_preview_to_cache(core::App& app, const std::string& pdf_path, int page_num,
                             const std::set<std::string>& hide_set, const std::string& hide_mode,
                             const Json& requested_height);

// Ensures the memory cache (and the disk thumbnail cache) hold the page's thumbnail; answers where
// it came from: "cache", "disk", "derived" or "render". Failures of the final render throw.
std::string render_thumb_to_cache(core::App& app, const std::string& pdf_path, int page_num,
                                  const std::set<std::string>& hide_set, const std::string& hide_mode);

}  // namespace tollmark::preview
