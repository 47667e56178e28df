#include "designer/place/proxy_render.hpp"

#include <vips/vips8>

#include <cmath>
#include <mutex>

#include "core/app.hpp"
#include "util/image_library.hpp"
#include "preview/rasteriser.hpp"
#include "util/png.hpp"

namespace tollmark::designer {
namespace {

std::string png_of(vips::VImage im) {
  void* buf = nullptr;
  size_t size = 0;
  im.write_to_buffer(".png", &buf, &size);
  std::string out(static_cast<const char*>(buf), size);
  g_free(buf);
  return out;
}

}  // namespace

std::string pdf_proxy_png(core::App& app, const std::filesystem::path& path) {
  if (!app.rasteriser_available.load()) throw PlaceError("unreadable");
  preview::Bitmap bmp;
  {
    std::lock_guard render(app.render_lock);
    std::unique_ptr<preview::RasterDocument> doc;
    try {
      doc = preview::open_raster_document(path);
    } catch (const std::exception&) {
      throw PlaceError("unreadable");
    }
    if (doc->page_count() < 1) throw PlaceError("not_found");
    const double w = doc->page_width(0), h = doc->page_height(0);
    preview::RenderRequest r;
    r.scale = 2048.0 / std::max(w, h);
    r.transparent_ground = preview::RgbColour{0, 0, 0};
    r.contents_only = true;
    doc->render_into(0, r, bmp);
  }
  return bmp.channels == 4 ? util::encode_png_rgba(bmp.width, bmp.height, bmp.pixels)
                           : util::encode_png_rgb(bmp.width, bmp.height, bmp.pixels);
}

std::string image_proxy_png(const std::filesystem::path& path, const JobProgress& progress) {
  util::start_image_library();
  try {
    auto im = vips::VImage::new_from_file(path.c_str());
    const double scale = std::min(1.0, 1024.0 / std::max(im.width(), im.height()));
    const int w = std::max(1, static_cast<int>(std::nearbyint(im.width() * scale)));
    const int h = std::max(1, static_cast<int>(std::nearbyint(im.height() * scale)));
    auto out = im.resize(static_cast<double>(w) / im.width(), vips::VImage::option()->set("vscale", static_cast<double>(h) / im.height()));
    if (out.interpretation() == VIPS_INTERPRETATION_CMYK) out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    if (progress) progress(1.0);
    return png_of(out);
  } catch (const vips::VError&) {
    throw PlaceError("unreadable");
  }
}

}  // namespace tollmark::designer
