/*
 * Measures an uploaded file into a small JSON object: the page count for a PDF, the pixel size and
 * resolution for an image. Any standard exception becomes nullopt.
 */
#include "designer/place/upload_measure.hpp"

#include <mutex>

#include "core/app.hpp"
#include "designer/place/image_source.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::designer {

std::optional<Json> measure_pdf_upload(core::App& app, const std::filesystem::path& path) {
  if (!app.rasteriser_available.load()) return std::nullopt;
  try {
    std::lock_guard render(app.render_lock);
    auto doc = preview::open_raster_document(path);
    const int pages = doc->page_count();
    // Closes the document while render_lock is still held; when something throws, doc is likewise
    // destroyed before the lock, being declared after it.
    doc.reset();
    return Json{{"pages", pages}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> measure_image_upload(platform::FileSystem& files, const std::filesystem::path& path) {
  try {
    const auto [w, h] = place_image_pixels(files, path);
    const auto ppi = place_image_ppi(files, path);
    // A missing resolution is stored as null and does not fail the measurement.
    return Json{{"pixels", Json::array({w, h})}, {"ppi", ppi ? Json(*ppi) : Json(nullptr)}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tollmark::designer
