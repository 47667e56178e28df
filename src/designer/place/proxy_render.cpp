/*
 * Turns a PDF page or an image source into an 8-bit picture in memory and encodes such pictures as
 * PNG. PDF pages are rendered one at a time under the app's render lock, while images arrive from
 * the resampler in bands that are converted to RGB or RGBA and copied into one buffer. Files that
 * cannot be used are reported as PlaceError.
 */
#include "designer/place/proxy_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "core/app.hpp"
#include "designer/place/place_error.hpp"
#include "preview/rasteriser.hpp"
#include "util/png.hpp"

namespace tollmark::designer {

namespace {

double round4(double v) { return std::round(v * 10000.0) / 10000.0; }

}  // namespace

PageRender place_pdf_render(core::App& app, const std::filesystem::path& path, int page_no, int longest) {
  if (!app.rasteriser_available.load()) throw PlaceError("unreadable");
  // Taken before `doc` is declared, so the document is also destroyed while the lock is still
  // held.
  std::lock_guard lk(app.render_lock);
  std::unique_ptr<preview::RasterDocument> doc;
  try {
    doc = preview::open_raster_document(path);
  } catch (const std::exception&) {
    throw PlaceError("unreadable");
  }
  PageRender out;
  try {
    out.page_count = doc->page_count();
  } catch (const preview::RasterError&) {
    throw PlaceError("unreadable");
  }
  if (page_no < 1 || page_no > out.page_count) throw PlaceError("not_found");
  const int index = page_no - 1;
  const double w = doc->page_width(index), h = doc->page_height(index);
  // Written as a negated comparison so that a NaN size is refused along with zero and negative
  // ones.
  if (!(w > 0) || !(h > 0)) throw PlaceError("unreadable");
  preview::RenderRequest req;
  // Scales by the longer side: a 720 x 1440 page with `longest` 2048 gets about 1.42 and comes out
  // near 1024 x 2048.
  req.scale = static_cast<double>(longest) / std::max(w, h);
  req.transparent_ground = preview::RgbColour{0, 0, 0};
  req.contents_only = true;
  preview::Bitmap bmp = doc->render(index, req);
  out.image.width = bmp.width;
  out.image.height = bmp.height;
  out.image.channels = 4;
  out.image.px = std::move(bmp.pixels);
  if (bmp.channels != 4) throw PlaceError("unreadable");
  // Page sizes are in points, 72 to the inch: 612 gives 8.5 and 595 gives 8.2639.
  out.width_in = round4(w / 72.0);
  out.height_in = round4(h / 72.0);
  return out;
}

std::pair<int64_t, int64_t> place_proxy_size(int64_t w, int64_t h) {
  // 4000 x 3000 scales by 0.256 to 1024 x 768, and 800 x 600 stays as it is. In a 10000 x 2 image
  // the height rounds to 0 and is raised to 1.
  const double scale = std::min(1.0, static_cast<double>(PLACE_PROXY_PX) / static_cast<double>(std::max(w, h)));
  return {std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(w * scale))),
          std::max<int64_t>(1, static_cast<int64_t>(std::nearbyint(h * scale)))};
}

ProxyPicture place_proxy_image(PlaceSource& source, const FractionFn& progress) {
  const auto size = place_proxy_size(source.width(), source.height());
  const int64_t out_w = size.first, out_h = size.second;
  const bool alpha = source.mode() == "RGBA" || source.mode() == "LA";
  ProxyPicture pic;
  pic.width = static_cast<int>(out_w);
  pic.height = static_cast<int>(out_h);
  pic.channels = alpha ? 4 : 3;
  pic.px.assign(static_cast<size_t>(out_w * out_h * pic.channels), 0);
  place_resample(
      source, out_w, out_h,
      [&](int64_t y, PlaceImage& band) {
        const int ch = band.channels;
        for (int64_t r = 0; r < band.height; ++r) {
          const uint8_t* in = band.row(r);
          // `y` is the output row of the band's first row, so each band lands in its own place in
          // the full buffer.
          uint8_t* dst = pic.px.data() + static_cast<size_t>((y + r) * out_w * pic.channels);
          for (int64_t x = 0; x < out_w; ++x, in += ch, dst += pic.channels) {
            if (band.mode == "CMYK") {
              // The plain conversion, without a profile.
              const int k = in[3];
              // Ink values run opposite to light: C = 100 with K = 55 gives 155 * 200 / 255 = 121,
              // and K = 255 gives black whatever the other inks are.
              dst[0] = static_cast<uint8_t>((255 - in[0]) * (255 - k) / 255);
              dst[1] = static_cast<uint8_t>((255 - in[1]) * (255 - k) / 255);
              dst[2] = static_cast<uint8_t>((255 - in[2]) * (255 - k) / 255);
            } else if (band.mode == "L" || band.mode == "LA") {
              dst[0] = dst[1] = dst[2] = in[0];
            } else {
              dst[0] = in[0];
              dst[1] = in[1];
              dst[2] = in[2];
            }
            // Alpha is the last channel of the input, index 1 for "LA" and 3 for "RGBA", but
            // always index 3 of the output.
            if (alpha) dst[3] = in[ch - 1];
          }
        }
      },
      progress);
  return pic;
}

std::string proxy_png(const ProxyPicture& picture) {
  return picture.channels == 4 ? util::encode_png_rgba(picture.width, picture.height, picture.px)
                               : util::encode_png_rgb(picture.width, picture.height, picture.px);
}

}  // namespace tollmark::designer
