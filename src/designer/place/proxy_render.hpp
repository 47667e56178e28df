#pragma once
// The PNG bytes of a library item's proxy picture. Runs on the designer worker.
#include <filesystem>
#include <string>

#include "designer/place/job_runner.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

// Page 1 of a PDF, the longer side 2048 px, transparent where the page paints nothing. Throws
// PlaceError "unreadable" (no rasteriser, the file does not open) or "not_found" (no pages).
std::string pdf_proxy_png(core::App& app, const std::filesystem::path& path);
// The whole image fitted into 1024 px (never enlarged). Throws PlaceError for an unreadable image.
std::string image_proxy_png(const std::filesystem::path& path, const JobProgress& progress);

}  // namespace tollmark::designer
