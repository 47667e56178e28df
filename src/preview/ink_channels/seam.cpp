/*
 * Cuts strips from the right and left trim edges of a PDF page and joins them into one JPEG.
 * render_seam looks in the memory cache first; on a miss it takes the strips from press plates, by
 * cropping one composited picture, or from the rasteriser, by rendering two regions, then passes
 * them through seam_canvas to the encoder. Both routes measure pixels from the top-left corner of
 * the normalised crop box, while the trim box sets where the strips lie. Rasterising runs under
 * the app's render lock.
 */
#include "preview/ink_channels/seam.hpp"

#ifndef POINTERHOLDER_TRANSITION
// Must come before the first qpdf header, which reads the macro when it is included.
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/app.hpp"
#include "net/art_paths.hpp"
#include "pdf/memory_open.hpp"
#include "pdf/qpdf_io.hpp"
#include "platform/file_names.hpp"
#include "preview/ink_channels/bitmap_font.hpp"
#include "preview/ink_channels/press.hpp"
#include "preview/ink_channels/sources.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/preview_cache.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::preview::ink_channels {

namespace {

// Goes into the cache key alone; the seam's real height is appended to the key separately.
constexpr int DEFAULT_PREVIEW_HEIGHT = 500;
// Strips up to this height may be rendered from the reduced-image copy of the page.
constexpr int PROXY_TARGET_PX = 1400;
constexpr uint8_t BACKGROUND[3] = {238, 232, 222};
constexpr uint8_t INK[3] = {43, 39, 35};

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int round_even(double v) { return static_cast<int>(std::nearbyint(v)); }

// Keeps the entries in file order, so opposite corners may arrive swapped; seam_trim_box sorts
// them. Entries past the fourth are ignored.
Box read_box(QPDFObjectHandle a) {
  if (!a.isArray() || a.getArrayNItems() < 4) throw std::runtime_error("page box with fewer than four entries");
  Box b{};
  for (int i = 0; i < 4; ++i) {
    auto v = a.getArrayItem(i);
    if (!v.isNumber()) throw std::runtime_error("page box entry is not a number");
    b[static_cast<size_t>(i)] = v.getNumericValue();
  }
  return b;
}

// Limits are clamped to the picture, and the far edge to at least the near one, so sizes can't go
// negative: columns 90 to 120 of a picture 100 wide give 10 columns. A range wholly outside gives
// an empty image, which fit_height refuses.
Image crop(const Image& src, int x0, int y0, int x1, int y1) {
  x0 = std::clamp(x0, 0, src.width), x1 = std::clamp(x1, x0, src.width);
  y0 = std::clamp(y0, 0, src.height), y1 = std::clamp(y1, y0, src.height);
  Image out(x1 - x0, y1 - y0, src.channels);
  for (int y = y0; y < y1; ++y)
    std::copy_n(src.row(y) + static_cast<size_t>(x0) * src.channels, static_cast<size_t>(x1 - x0) * src.channels,
                out.row(y - y0));
  return out;
}

// Keeps the proportions: a strip of 180 x 1600 brought to height 1200 becomes 135 wide. The width
// stays at least 1, and the empty check also guards the division.
Image fit_height(const Image& img, int height) {
  if (img.width == 0 || img.height == 0) throw std::runtime_error("empty seam strip");
  const int w = std::max(1, round_even(static_cast<double>(img.width) * height / img.height));
  return resize_lanczos(img, w, height);
}

Image from_bitmap(const Bitmap& b) {
  Image out(b.width, b.height, 3);
  const size_t n = static_cast<size_t>(b.width) * b.height;
  // Bitmaps with fewer than three channels repeat their first one as grey; a fourth channel is
  // dropped.
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) out.pixels[i * 3 + k] = b.pixels[i * static_cast<size_t>(b.channels) + (b.channels >= 3 ? k : 0)];
  return out;
}

void fill_triangle(Image& img, double ax, double ay, double bx, double by, double cx, double cy) {
  // The bounding box is cut to the image, so corners may lie outside the canvas, as they do when a
  // strip is narrower than half a mark.
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min({ay, by, cy}))));
  const int y1 = std::min(img.height - 1, static_cast<int>(std::ceil(std::max({ay, by, cy}))));
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min({ax, bx, cx}))));
  const int x1 = std::min(img.width - 1, static_cast<int>(std::ceil(std::max({ax, bx, cx}))));
  auto edge = [](double px, double py, double qx, double qy, double x, double y) {
    return (qx - px) * (y - py) - (qy - py) * (x - px);
  };
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      const double e0 = edge(ax, ay, bx, by, px, py), e1 = edge(bx, by, cx, cy, px, py), e2 = edge(cx, cy, ax, ay, px, py);
      // A pixel is inside when its centre lies on the same side of all three edges. Both signs are
      // accepted because the top and bottom marks list their corners in opposite turning
      // directions.
      if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) {
        uint8_t* p = img.row(y) + static_cast<size_t>(x) * 3;
        p[0] = INK[0], p[1] = INK[1], p[2] = INK[2];
      }
    }
}

}  // namespace

std::pair<Box, Box> seam_trim_box(const Box& crop, const Box& trim) {
  const double cl = std::min(crop[0], crop[2]), cr = std::max(crop[0], crop[2]);
  const double cb = std::min(crop[1], crop[3]), ct = std::max(crop[1], crop[3]);
  double tl = std::min(trim[0], trim[2]), tr = std::max(trim[0], trim[2]);
  double tb = std::min(trim[1], trim[3]), tt = std::max(trim[1], trim[3]);
  // Crop 0..600 with trim 10..700 gives 10..600. A trim box wholly outside the crop box ends up
  // with no positive extent and falls back to the crop box on the next line.
  tl = std::max(tl, cl), tb = std::max(tb, cb), tr = std::min(tr, cr), tt = std::min(tt, ct);
  if (tr - tl <= 0 || tt - tb <= 0) tl = cl, tb = cb, tr = cr, tt = ct;
  if (tr - tl <= 0 || tt - tb <= 0) throw PageSizeError("the page's boxes have no width or height");
  return {Box{cl, cb, cr, ct}, Box{tl, tb, tr, tt}};
}

std::pair<Box, Box> page_seam_boxes(const std::filesystem::path& pdf_path, int page) {
  QPDF pdf;
  pdf::open_pdf(pdf, pdf_path);
  auto pages = pdf.getAllPages();
  if (pages.empty()) throw std::runtime_error("the document has no pages");
  const size_t index = (page >= 0 && static_cast<size_t>(page) < pages.size()) ? static_cast<size_t>(page) : 0;
  QPDFPageObjectHelper helper(pages[index]);
  // The two false arguments keep this a pure read: no inherited or fallback box is copied onto the
  // page.
  return seam_trim_box(read_box(helper.getCropBox(false, false)), read_box(helper.getTrimBox(false, false)));
}

Strips seam_strips_press(core::App& app, const std::filesystem::path& pdf_path, int page,
                         const std::set<std::string>& hide, int height, double strip_frac,
                         const std::string& substrate) {
  const auto [c, t] = page_seam_boxes(pdf_path, page);
  const double cl = c[0], cb = c[1], ct = c[3];
  const double tl = t[0], tb = t[1], tr = t[2], tt = t[3];
  // The plates cover the whole crop box, so they must be taller than the strip for the trim part
  // to reach the wanted height: height 1200 with a crop of 850 and a trim of 800 points gives
  // 1275. Outside 200 to 1600 the limit wins and the strips are resized later.
  const int plate_h = std::max(200, std::min(1600, round_even(height * (ct - cb) / (tt - tb))));
  auto cache = app.service<PressPlateCache>();
  PressEntryPtr entry;
  bool from_cache = false;
  if (const auto mtime = file_mtime_seconds(app.files(), pdf_path)) {
    // Cached plates for this modification time serve whatever their height, so plate_h counts only
    // when nothing is found here or the time can't be read.
    entry = cache->largest(net::normalize_art_path(pdf_path.string()), *mtime, page);
    from_cache = entry != nullptr;
  }
  if (!entry) std::tie(entry, from_cache) = cache->get_or_build(pdf_path, page, plate_h);
  const Image picture = composite(entry->plates, substrate, hidden_channels(*entry, hide));
  // Measured from the picture itself, since cached plates or the limits above may give a height
  // other than the one asked for.
  const double scale = picture.height / (ct - cb);
  const double strip = std::max(1.0, (tr - tl) * strip_frac);
  auto px = [&](double x) { return round_even((x - cl) * scale); };
  // PDF heights grow upwards and pixel rows downwards, so rows are counted from the crop box's
  // top.
  const int top = round_even((ct - tt) * scale), bottom = round_even((ct - tb) * scale);
  Strips out;
  out.right = crop(picture, px(tr - strip), top, px(tr), bottom);
  out.left = crop(picture, px(tl), top, px(tl + strip), bottom);
  if (bottom - top != height) {
    out.right = fit_height(out.right, height);
    out.left = fit_height(out.left, height);
  }
  out.source = from_cache ? "cache" : "build";
  return out;
}

Strips seam_strips_preview(core::App& app, const std::filesystem::path& pdf_path, int page,
                           const std::set<std::string>& hide, const std::string& hide_mode, int height,
                           double strip_frac) {
  // The source may be another file, or bytes in memory, with its own page number, so the boxes and
  // the render below use src and not pdf_path.
  RenderSource src =
      app.service<PreviewSources>()->prepared(pdf_path, page, hide, hide_mode, height <= PROXY_TARGET_PX);
  // The copy lives in the system's temporary folder: a removal that fails changes nothing told.
  const util::ScopeGuard temp([&app, p = src.temp_file] {
    if (!p.empty()) (void)platform::remove_file(app.files(), p);
  });

  // The boxes as the render source holds them.
  std::pair<Box, Box> boxes;
  // Corrected below when out of range, then used for rendering too, so boxes and pixels come from
  // the same page.
  int index = src.page;
  {
    // Scoped so that qpdf lets go of the source before the rasteriser opens it.
    QPDF pdf;
    if (src.pdf_bytes)
      pdf::open_pdf_bytes(pdf, *src.pdf_bytes, "seam source");
    else
      pdf::open_pdf(pdf, src.path);
    auto pages = pdf.getAllPages();
    if (pages.empty()) throw std::runtime_error("the document has no pages");
    if (index < 0 || static_cast<size_t>(index) >= pages.size()) index = 0;
    QPDFPageObjectHelper helper(pages[static_cast<size_t>(index)]);
    boxes = seam_trim_box(read_box(helper.getCropBox(false, false)), read_box(helper.getTrimBox(false, false)));
  }
  const auto& [c, t] = boxes;
  const double cl = c[0], ct = c[3];
  const double tl = t[0], tb = t[1], tr = t[2], tt = t[3];
  const double strip = std::max(1.0, (tr - tl) * strip_frac);
  // Pixels per point that make the trim box `height` pixels tall, so these strips need no
  // resizing.
  const double scale = height / (tt - tb);
  auto region = [&](double x0, double x1) {
    // With scale 1.5, a crop box from 0 and a trim box of 10..610, a fraction of 0.15 is 90
    // points: the right strip covers columns 780 to 915, the left one 15 to 150.
    PixelRect r{round_even((x0 - cl) * scale), round_even((ct - tt) * scale), round_even((x1 - cl) * scale),
                round_even((ct - tb) * scale)};
    // Widened before multiplying, as the product of two int sides can overflow.
    const long long pixels = static_cast<long long>(r.x1 - r.x0) * (r.y1 - r.y0);
    if (pixels > MAX_RENDER_PIXELS)
      throw RenderTooLarge("a seam strip of " + std::to_string(pixels) + " pixels is too large to render");
    return r;
  };
  const PixelRect right_r = region(tr - strip, tr), left_r = region(tl, tl + strip);

  Strips out;
  out.source = "render";
  // Taken after the boxes are read, so parsing doesn't hold up other renders. The document is
  // declared later and so closes while the lock is held, and before the guard above removes the
  // temporary file.
  std::lock_guard<std::recursive_mutex> g(app.render_lock);
  auto doc = src.pdf_bytes ? open_raster_document_from_memory(*src.pdf_bytes) : open_raster_document(src.path);
  RenderRequest req;
  req.scale = scale;
  req.region = right_r;
  out.right = from_bitmap(doc->render(index, req));
  req.region = left_r;
  out.left = from_bitmap(doc->render(index, req));
  return out;
}

Image seam_canvas(const Image& right, const Image& left, int height, const std::string& marks) {
  const int body_h = std::max(right.height, left.height);
  // Height 1200 gives bands of 24 pixels above and below; other `marks` values give none.
  const int band = (marks == "1" || marks == "ticks") ? std::max(14, height / 50) : 0;
  Image canvas(right.width + left.width, body_h + 2 * band, 3);
  for (size_t i = 0; i < canvas.pixels.size(); i += 3)
    canvas.pixels[i] = BACKGROUND[0], canvas.pixels[i + 1] = BACKGROUND[1], canvas.pixels[i + 2] = BACKGROUND[2];
  // Rows a shorter strip doesn't reach keep the background colour.
  auto paste = [&](const Image& img, int x) {
    const Image rgb = to_rgb(img);
    for (int y = 0; y < rgb.height; ++y)
      std::copy_n(rgb.row(y), static_cast<size_t>(rgb.width) * 3, canvas.row(y + band) + static_cast<size_t>(x) * 3);
  };
  paste(right, 0);
  paste(left, right.width);
  const int seam_x = right.width;
  const int tick = band / 2;
  if (band != 0) {
    // The tips stop 2 pixels short of the artwork: with a band of 24 the top mark is 24 wide and
    // ends at row 22.
    fill_triangle(canvas, seam_x - tick, 0, seam_x + tick, 0, seam_x, band - 2);
    fill_triangle(canvas, seam_x - tick, canvas.height, seam_x + tick, canvas.height, seam_x, body_h + band + 2);
  }
  if (marks == "1") {
    // A band of 24 gives text scale 2, the smallest band of 14 gives 1.
    const int scale = std::max(1, (band - 4) / 8);
    draw_text(canvas, 6, 2, "RIGHT EDGE", INK, scale);
    draw_text(canvas, seam_x + tick + 6, 2, "LEFT EDGE", INK, scale);
  }
  return canvas;
}

std::pair<std::string, std::string> render_seam(core::App& app, const std::filesystem::path& pdf_path, int page,
                                                const std::set<std::string>& hide, const std::string& hide_mode,
                                                int height, double strip_frac, const std::string& view,
                                                const std::string& substrate, const std::string& marks) {
  const Json base = preview_cache_key(pdf_path.string(), page, std::vector<std::string>(hide.begin(), hide.end()),
                                      hide_mode, DEFAULT_PREVIEW_HEIGHT);
  // The leading "seam" keeps these entries apart from plain previews, whose key fields follow it.
  Json key = Json::array({"seam"});
  for (const auto& v : base) key.push_back(v);
  key.push_back(height);
  // Rounded to thousandths, so 0.1504 and 0.15 share one entry.
  key.push_back(std::nearbyint(strip_frac * 1000.0) / 1000.0);
  key.push_back(view);
  // The substrate affects the press view alone; null elsewhere lets requests that differ only in
  // it share a picture.
  key.push_back(view == "press" ? Json(substrate) : Json(nullptr));
  key.push_back(marks);
  auto cache = app.service<PreviewMemoryCache>();
  // "cache" here means the finished JPEG; after a miss the same label can mean that the press
  // plates were cached.
  if (auto hit = cache->get(key, pdf_path)) return {hit->first, "cache"};
  Strips strips = view == "press" ? seam_strips_press(app, pdf_path, page, hide, height, strip_frac, substrate)
                                  : seam_strips_preview(app, pdf_path, page, hide, hide_mode, height, strip_frac);
  std::string jpeg = encode_jpeg(seam_canvas(strips.right, strips.left, height, marks), 90);
  cache->put(key, pdf_path, jpeg, "image/jpeg");
  return {std::move(jpeg), strips.source};
}

}  // namespace tollmark::preview::ink_channels
