#include "designer/place/upload_measure.hpp"

#include <mutex>

#include "core/app.hpp"
#include "util/image_library.hpp"
#include <vips/vips8>

#include <cmath>
#include "preview/rasteriser.hpp"

namespace tollmark::designer {

std::optional<Json> measure_pdf_upload(core::App& app, const std::filesystem::path& path) {
  if (!app.rasteriser_available.load()) return std::nullopt;
  try {
    std::lock_guard render(app.render_lock);
    auto doc = preview::open_raster_document(path);
    const int pages = doc->page_count();
    doc.reset();
    return Json{{"pages", pages}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Json> measure_image_upload(const std::filesystem::path& path) {
  util::start_image_library();
  try {
    auto im = vips::VImage::new_from_file(path.c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    Json ppi = nullptr;
    // The image library reports 2.834 px/mm (its 72 dpi) when the file states no resolution.
    if (std::fabs(im.xres() - 2.834) > 1e-9 && im.xres() > 0) {
      const double v = std::round(im.xres() * 25.4 * 100.0) / 100.0;
      if (std::isfinite(v) && v > 1) ppi = v;
    }
    return Json{{"pixels", Json::array({im.width(), im.height()})}, {"ppi", ppi}};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tollmark::designer
