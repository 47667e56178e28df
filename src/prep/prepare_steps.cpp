// Runs the artwork through pixels and PDF objects: a page or image becomes RGBA with its light
// pixels cleared, a placed page wraps artwork in a centring matrix, and spot plates are cut from
// the rendered alpha of that placed page. Rendering happens under the App's render lock, while PDF
// editing works on documents held by the call. The layer step relies on the render and the drawing
// matrix using the same media box; otherwise the plates would be out of register with the artwork.
#define POINTERHOLDER_TRANSITION 4
#include "prep/prepare_steps.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "core/app.hpp"
#include "pdf/memory_open.hpp"
#include "prep/pdf_pages.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_layers.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

std::string fixed_text(double v, int decimals) {
  if (!std::isfinite(v)) throw std::invalid_argument("not a finite number");
  // Fixed notation of the largest double takes 309 digits, so 400 characters also leave room for
  // the sign, the point and the few decimals used here. A longer text makes to_chars report an
  // error, which is thrown instead of being cut short. For example, 2.5 with 4 decimals gives
  // 2.5000. PDF numbers allow no exponent, hence the fixed format.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) throw std::invalid_argument("number out of range");
  return std::string(buf, r.ptr);
}

namespace {

// Renders the first page of `pdf` under the render lock: RGBA on a transparent ground when
// `transparent`, else RGB on white. With `media_space` the render covers the media box unrotated.
preview::Bitmap render_first_page(core::App& app, const fs::path& pdf, double dpi, bool transparent, bool media_space) {
  if (!app.rasteriser_available) throw std::runtime_error("the PDF rasteriser is not available");
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(dpi > 0)) throw std::invalid_argument("render resolution must be above 0");
  // The PDF is rewritten before the lock is taken, so other renders don't wait for it. The
  // document below is declared after the lock and is therefore closed before the lock is released.
  std::string bytes = media_space ? coverage_pdf_bytes(app.files(), pdf) : std::string();
  std::lock_guard lock(app.render_lock);
  auto doc = media_space ? preview::open_raster_document_from_memory(std::move(bytes)) : preview::open_raster_document(pdf);
  if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
  const double scale = dpi / 72.0;
  auto px = doc->page_pixels(0, scale);
  check_raster_size(px.x1 - px.x0, px.y1 - px.y0);
  preview::RenderRequest req;
  req.scale = scale;
  if (transparent) req.transparent_ground = preview::RgbColour{0, 0, 0};
  return doc->render(0, req);
}

// Size of the artwork on the page: user_scale turns source units into points, and draw_w and
// draw_h are the resulting points.
struct Fit {
  double user_scale, draw_w, draw_h;
};
// Takes the smaller of the two ratios so that the whole artwork fits at 100 percent, then applies
// the percentage. A 100 by 100 source on a 720 by 360 page has ratios 7.2 and 3.6; at 50 percent
// the scale is 1.8 and it draws 180 by 180. Above 100 percent it may run past the page.
Fit fit(double page_w, double page_h, double w, double h, double scale_pct) {
  if (w == 0 || h == 0) throw std::domain_error("division by zero");
  double fit_scale = std::min(page_w / w, page_h / h);
  double user = scale_pct / 100.0 * fit_scale;
  return {user, w * user, h * user};
}

std::vector<double> numbers(QPDFObjectHandle a, size_t n, const char* what) {
  if (!a.isArray() || a.getArrayNItems() != static_cast<int>(n)) throw std::runtime_error(std::string(what) + " malformed");
  std::vector<double> out;
  for (auto& x : a.getArrayAsVector()) {
    if (!x.isNumber()) throw std::runtime_error(std::string(what) + " malformed");
    out.push_back(x.getNumericValue());
  }
  return out;
}

// Adds a page with empty resources and an empty content stream, and returns the handle from the
// document's page list, so the caller's later edits land on the page that is saved.
QPDFObjectHandle new_page(QPDF& pdf, double w, double h) {
  auto page = QPDFObjectHandle::newDictionary();
  page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
  auto box = QPDFObjectHandle::newArray();
  for (double v : {0.0, 0.0, w, h}) box.appendItem(QPDFObjectHandle::newReal(v, 4, true));
  page.replaceKey("/MediaBox", box);
  page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, ""));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  return pdf.getAllPages().back();
}

}  // namespace

std::pair<int, int> prepare_remove_background(core::App& app, const fs::path& source, const fs::path& output,
                                              const std::string& file_type, int threshold, int render_dpi) {
  RgbaRaster r;
  if (file_type == "pdf") {
    auto bmp = render_first_page(app, source, render_dpi, false, false);
    r.width = bmp.width;
    r.height = bmp.height;
    r.px.resize(static_cast<size_t>(bmp.width) * bmp.height * 4);
    for (size_t i = 0, n = static_cast<size_t>(bmp.width) * bmp.height; i < n; ++i) {
      // The source stride follows the bitmap's channel count, which may be 3 or 4, while the
      // raster always has 4. Without an alpha channel the pixel starts opaque.
      for (int c = 0; c < 3; ++c) r.px[i * 4 + c] = bmp.pixels[i * bmp.channels + c];
      r.px[i * 4 + 3] = bmp.channels == 4 ? bmp.pixels[i * 4 + 3] : 255;
    }
  } else {
    r = decode_rgba(source);
  }
  // Tests each pixel alone, so light areas enclosed by the artwork are cleared as well as the
  // surroundings. At threshold 240 the colour 240, 240, 240 becomes transparent while 255, 255,
  // 239 stays. Only alpha changes; the colour values are kept.
  for (size_t i = 0; i + 3 < r.px.size(); i += 4)
    if (r.px[i] >= threshold && r.px[i + 1] >= threshold && r.px[i + 2] >= threshold) r.px[i + 3] = 0;
  write_png_rgba(app.files(), r, output);
  return {r.width, r.height};
}

void prepare_place_artwork(platform::FileSystem& files, const fs::path& source, const fs::path& output, double artboard_w_in, double artboard_h_in,
                           double scale_pct, double offset_x_in, double offset_y_in, const std::string& file_type) {
  const double page_w = artboard_w_in * 72, page_h = artboard_h_in * 72;
  QPDF out;
  out.emptyPDF();
  std::string content;
  QPDFObjectHandle page;
  // Declared outside the branch because qpdf may read copied stream data from the source document
  // only when the output is written, so it has to live until the save at the end.
  std::unique_ptr<QPDF> src;
  if (file_type == "image") {
    auto raster = decode_rgba(source);
    Fit f = fit(page_w, page_h, raster.width, raster.height, scale_pct);
    // Centres the artwork, then shifts it; PDF y grows upwards, so a positive vertical offset
    // moves it up. With a 720 point page, a drawn width of 180 and an offset of 1 inch, x is 270 +
    // 72 = 342.
    double x = (page_w - f.draw_w) / 2 + offset_x_in * 72, y = (page_h - f.draw_h) / 2 + offset_y_in * 72;
    page = new_page(out, page_w, page_h);
    auto xo = QPDFObjectHandle::newDictionary();
    xo.replaceKey("/Im0", rgba_image_xobject(out, raster));
    page.getKey("/Resources").replaceKey("/XObject", xo);
    // An image fills the unit square in PDF, so the matrix carries the drawn width and height
    // themselves, not a scale factor.
    content = "q " + fixed_text(f.draw_w, 4) + " 0 0 " + fixed_text(f.draw_h, 4) + " " + fixed_text(x, 4) + " " +
              fixed_text(y, 4) + " cm /Im0 Do Q";
  } else {
    if (!(page_w >= 3 && page_w <= 14400 && page_h >= 3 && page_h <= 14400))
      throw std::invalid_argument("Page size must be between 3 and 14400 PDF units");
    src = pdf::open_pdf_in_memory(files, source);
    auto pages = src->getAllPages();
    if (pages.empty()) throw std::runtime_error("the PDF has no pages");
    page = new_page(out, page_w, page_h);
    // Passing true makes qpdf put the page's /Rotate and /UserUnit into the form's /Matrix, so the
    // artwork is placed the way a viewer shows it.
    auto form = out.copyForeignObject(QPDFPageObjectHelper(pages.front()).getFormXObjectForPage(true));
    auto bbox_h = form.getDict().getKey("/BBox");
    auto matrix_h = form.getDict().getKey("/Matrix");
    auto bb = bbox_h.isNull() ? std::vector<double>{0, 0, 612, 792} : numbers(bbox_h, 4, "/BBox");
    auto m = matrix_h.isNull() ? std::vector<double>{1, 0, 0, 1, 0, 0} : numbers(matrix_h, 6, "/Matrix");
    // All four corners go through the matrix, because a rotation swaps the sides. A 200 by 100 box
    // with matrix 0 1 -1 0 100 0 spans 0 to 100 across and 0 to 200 up, and the fit must use that
    // size.
    double minx = INFINITY, miny = INFINITY, maxx = -INFINITY, maxy = -INFINITY;
    for (double x : {bb[0], bb[2]})
      for (double y : {bb[1], bb[3]}) {
        double mx = m[0] * x + m[2] * y + m[4], my = m[1] * x + m[3] * y + m[5];
        minx = std::min(minx, mx), maxx = std::max(maxx, mx), miny = std::min(miny, my), maxy = std::max(maxy, my);
      }
    auto res = page.getKey("/Resources");
    auto xo = QPDFObjectHandle::newDictionary();
    xo.replaceKey("/SourceArt", form);
    res.replaceKey("/XObject", xo);
    Fit f = fit(page_w, page_h, maxx - minx, maxy - miny, scale_pct);
    // Subtracting the scaled minimum moves the box's lower left corner to the origin before
    // centring. With minx 10 and a scale of 2 that takes off 20 points.
    double tx = (page_w - f.draw_w) / 2 + offset_x_in * 72 - minx * f.user_scale;
    double ty = (page_h - f.draw_h) / 2 + offset_y_in * 72 - miny * f.user_scale;
    // The scale gets 6 decimals because its rounding error is multiplied by the source
    // coordinates: across 14400 units, 4 decimals could be off by 0.72 points, 6 by 0.0072.
    content = "q " + fixed_text(f.user_scale, 6) + " 0 0 " + fixed_text(f.user_scale, 6) + " " + fixed_text(tx, 4) +
              " " + fixed_text(ty, 4) + " cm /SourceArt Do Q";
  }
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&out, content));
  save_pdf_over(files, out, output);
}

void prepare_apply_shape_layers(core::App& app, const fs::path& placed_pdf, const fs::path& output, double white_pct,
                                double varnish_pct, double primer_pct, int trap_px, int render_dpi) {
  auto bmp = render_first_page(app, placed_pdf, render_dpi, true, true);
  GrayImage shape(bmp.width, bmp.height);
  // The last channel is the alpha of the transparent render, and anything above 0 counts as
  // painted. White artwork and faint edges therefore belong to the shape too.
  for (size_t i = 0; i < shape.px.size(); ++i) shape.px[i] = bmp.pixels[i * bmp.channels + bmp.channels - 1] > 0 ? 255 : 0;
  bmp = {};

  // Each plate starts from a fresh copy of the shape, so one plate's trap never affects the next.
  // With trap_px 2, a bar 10 pixels wide chokes to 6 or spreads to 14. The filters repeat border
  // pixels, so a shape that runs off the page is not choked at the page edge.
  auto plate = [&](double pct, bool choke) {
    GrayImage m = shape;
    if (choke) min_filter(m, trap_px);
    else max_filter(m, trap_px);
    if (pct > 0 && pct < 100) {
      std::array<uint8_t, 256> t{};
      // Truncates instead of rounding: 255 at 50 percent becomes 127. At 100 percent or more the
      // mask keeps its full 255.
      for (int v = 0; v < 256; ++v) t[v] = static_cast<uint8_t>(std::trunc(v * pct / 100.0));
      for (auto& v : m.px) v = t[v];
    }
    return m;
  };

  auto pdf = pdf::open_pdf_in_memory(app.files(), placed_pdf);
  auto pages = pdf->getAllPages();
  if (pages.empty()) throw std::runtime_error("the PDF has no pages");
  auto page = pages.front();
  const PageBox box = page_media_box(page);
  auto res = own_page_resources(page);
  for (const char* k : {"/ColorSpace", "/XObject", "/Properties"})
    if (!res.getKey(k).isDictionary()) res.replaceKey(k, QPDFObjectHandle::newDictionary());
  // Stretches the plate's unit square over the media box, the same area the render covered.
  const std::string draw_box =
      fixed4(box.width) + " 0 0 " + fixed4(box.height) + " " + fixed4(box.x0) + " " + fixed4(box.y0) + " cm ";

  struct ShapePlate {
    double pct;
    bool choke;
    const char *name, *cs_key, *xo_key, *prop_key;
  };
  auto groups = QPDFObjectHandle::newArray();
  auto layer = [&](const ShapePlate& p) {
    GrayImage m = plate(p.pct, p.choke);
    // Both ends of the tint function are zero ink, so a device that falls back to CMYK gets 0 0 0
    // 0 for every tint; the plate's values count only where the named separation is used.
    auto fn = pdf->makeIndirectObject(QPDFObjectHandle::parse("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0 0 0] /N 1 >>"));
    auto cs = QPDFObjectHandle::newArray();
    cs.appendItem(QPDFObjectHandle::newName("/Separation"));
    cs.appendItem(QPDFObjectHandle::newName(std::string("/") + p.name));
    cs.appendItem(QPDFObjectHandle::newName("/DeviceCMYK"));
    cs.appendItem(fn);
    cs = pdf->makeIndirectObject(cs);
    res.getKey("/ColorSpace").replaceKey(p.cs_key, cs);
    auto img = flate_image_xobject(*pdf, m.width, m.height, m.px.data(), m.px.size(), cs);
    res.getKey("/XObject").replaceKey(p.xo_key, img);
    auto ocg = QPDFObjectHandle::newDictionary();
    ocg.replaceKey("/Type", QPDFObjectHandle::newName("/OCG"));
    ocg.replaceKey("/Name", QPDFObjectHandle::newUnicodeString(p.name));
    ocg = pdf->makeIndirectObject(ocg);
    groups.appendItem(ocg);
    res.getKey("/Properties").replaceKey(p.prop_key, ocg);
    return QPDFObjectHandle::newStream(pdf.get(), std::string("/OC ") + p.prop_key + " BDC\nq " + draw_box + p.xo_key +
                                                      " Do Q\nEMC");
  };
  std::vector<QPDFObjectHandle> list;
  // Content streams paint in list order: white and primer go beneath the artwork, varnish on top.
  // A percentage of 0 or less adds neither a plate nor a group.
  if (white_pct > 0) list.push_back(layer({white_pct, true, "Spot 1", "/CS_Spot1", "/PrepWhite", "/OC_Spot1"}));
  if (primer_pct > 0) list.push_back(layer({primer_pct, false, "Spot 3", "/CS_Spot3", "/PrepPrimer", "/OC_Spot3"}));
  for (auto& c : page_content_list(page)) list.push_back(c);
  if (varnish_pct > 0) list.push_back(layer({varnish_pct, false, "Spot 2", "/CS_Spot2", "/PrepVarnish", "/OC_Spot2"}));
  auto arr = QPDFObjectHandle::newArray();
  for (auto& c : list) arr.appendItem(c);
  page.replaceKey("/Contents", arr);
  if (groups.getArrayNItems() > 0) {
    auto props = QPDFObjectHandle::newDictionary();
    props.replaceKey("/OCGs", groups);
    auto d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/OFF", groups.shallowCopy());
    d.replaceKey("/BaseState", QPDFObjectHandle::newName("/OFF"));
    props.replaceKey("/D", d);
    pdf->getRoot().replaceKey("/OCProperties", props);
  }
  save_pdf_over(app.files(), *pdf, output);
}

}  // namespace tollmark::prep
