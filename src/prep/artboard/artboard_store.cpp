/*
 * Maps request ids to file paths in the artboard folder, makes element thumbnails, measures
 * sources and tests whether pictures decode. Paths are built from reduced ids alone, and building
 * them touches no disk. PDF and raster sources part ways at is_pdf_path(), and both end as the
 * same RGBA raster before a thumbnail is scaled and saved. The two loadable tests turn every
 * decode failure into false, while the thumbnail and size functions throw.
 */
#include "prep/artboard/artboard_store.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <vips/vips8>

#include "core/app.hpp"
#include "prep/autoprep/atomic_png.hpp"
#include "prep/autoprep/working_files.hpp"
#include "prep/raster_io.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/image_codec.hpp"
#include "platform/file_reads.hpp"
#include "util/image_library.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

bool is_pdf_path(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".pdf";
}

RgbaRaster render_pdf_thumb(core::App& app, const fs::path& src) {
  // Declared before the document, so the document is closed before the lock is released.
  std::lock_guard lock(app.render_lock);
  auto doc = preview::open_raster_document(src);
  if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
  // The 1.0 keeps a page without extent from causing a division by zero below.
  const double long_edge = std::max({doc->page_width(0), doc->page_height(0), 1.0});
  // Page sizes are in points, 72 to the inch. A long edge of 842 gives min(4.17, 2.85), so the
  // pixel limit decides; one of 100 gives min(4.17, 24), so the resolution decides and the edge
  // comes to about 417 px. The two meet at 576 points.
  const double scale = std::min(ARTBOARD_THUMB_DPI / 72.0, ARTBOARD_THUMB_MAX_PX / long_edge);
  auto box = doc->page_pixels(0, scale);
  // Checked before the render, so that an oversized page is refused before its pixels are
  // produced.
  check_raster_size(box.x1 - box.x0, box.y1 - box.y0);
  preview::RenderRequest request;
  request.scale = scale;
  request.transparent_ground = preview::RgbColour{0, 0, 0};
  auto bmp = doc->render(0, request);
  if (bmp.channels != 4) throw std::runtime_error("the page did not render with transparency");
  RgbaRaster r;
  r.width = bmp.width;
  r.height = bmp.height;
  r.px = std::move(bmp.pixels);
  return r;
}

}  // namespace

std::string artboard_safe_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    // Counts the characters kept, not those read: "a/../b-1" becomes "ab1", with no separator or
    // dot left to lead out of the folder.
    if (out.size() == 32) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

std::optional<fs::path> artboard_dir(const core::App& app, std::string_view artboard_id) {
  const std::string safe = artboard_safe_id(artboard_id);
  if (safe.empty()) return std::nullopt;
  return autoprep_temp_dir(app) / "artboards" / safe;
}

std::optional<fs::path> existing_artboard_dir(const core::App& app, std::string_view artboard_id) {
  auto dir = artboard_dir(app, artboard_id);
  if (!dir || !platform::is_folder(app.files(), *dir)) return std::nullopt;
  return dir;
}

std::optional<ElementPaths> element_paths(const core::App& app, std::string_view artboard_id, std::string_view elem_id) {
  auto dir = artboard_dir(app, artboard_id);
  if (!dir) return std::nullopt;
  const std::string stem = "el_" + artboard_safe_id(elem_id);
  ElementPaths p;
  p.dir = *dir;
  p.pdf = *dir / (stem + ".pdf");
  p.raw = *dir / (stem + "_raw.png");
  p.png = *dir / (stem + ".png");
  p.jpg = *dir / (stem + ".jpg");
  p.thumb = *dir / (stem + "_thumb.png");
  p.output = *dir / "prepped.pdf";
  // Uses the reduced ids, so every spelling that leads to the same files also gives the same name.
  p.stored_name = "artboard-element:" + dir->filename().string() + "/" + stem;
  return p;
}

void artboard_make_thumb(core::App& app, const fs::path& src_path, const fs::path& thumb_path) {
  RgbaRaster img = is_pdf_path(src_path) ? render_pdf_thumb(app, src_path) : decode_rgba(src_path);
  const int long_side = std::max(img.width, img.height);
  if (long_side > ARTBOARD_THUMB_MAX_PX) {
    const double f = static_cast<double>(ARTBOARD_THUMB_MAX_PX) / long_side;
    // The lower bound of 1 matters for very thin pictures: 6000 x 1 has f = 0.4, and its height
    // would round to 0.
    const int w = std::max(1, static_cast<int>(std::lround(img.width * f)));
    const int h = std::max(1, static_cast<int>(std::lround(img.height * f)));
    preview::Image in(0, 0, 4);
    in.width = img.width;
    in.height = img.height;
    in.pixels = std::move(img.px);
    preview::Image out = preview::resize_lanczos(in, w, h);
    img.width = out.width;
    img.height = out.height;
    img.px = std::move(out.pixels);
  }
  // A bare file name has no parent path and skips this test.
  if (!thumb_path.parent_path().empty() && !platform::is_folder(app.files(), thumb_path.parent_path()))
    throw std::runtime_error("the thumbnail folder does not exist");
  autoprep_atomic_save_png(app.files(), img, thumb_path);
}

std::pair<double, double> artboard_natural_size_pts(core::App& app, const fs::path& src_path) {
  if (is_pdf_path(src_path)) {
    std::lock_guard lock(app.render_lock);
    auto doc = preview::open_raster_document(src_path);
    if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
    return {doc->page_width(0), doc->page_height(0)};
  }
  auto [w, h] = image_size(src_path);
  // 3000 pixels at 300 dpi are 10 inches, which is 720 points.
  return {w * 72.0 / ARTBOARD_RASTER_DPI, h * 72.0 / ARTBOARD_RASTER_DPI};
}

bool artboard_image_loadable(const fs::path& path) {
  try {
    image_size(path);  // also starts the image library
    // Truncated or damaged data fails here, where a lenient decode would fill it in.
    auto im = vips::VImage::new_from_file(
        path.string().c_str(), vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail", true));
    // libvips decodes lazily, and opening the file reads little more than the header. The average
    // needs every pixel, so it forces the full decode; its value is not used.
    im.avg();
    return true;
  } catch (...) {  // whatever stops the decode is the answer: the image cannot be loaded
    // libvips collects error texts in a buffer of its own, which would otherwise keep this one for
    // a later caller.
    vips_error_clear();
    return false;
  }
}

bool artboard_png_bytes_loadable(const std::string& bytes) {
  // No image_size() call comes first here, so the library is started directly.
  util::start_image_library();
  try {
    auto im = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail", true));
    // A size beyond the limit throws into the handler below and so answers false.
    check_raster_size(im.width(), im.height());  // its size is read from the header, before any decode
    im.avg();
    return true;
  } catch (...) {  // as above: whatever stops the header's read or the decode
    vips_error_clear();
    return false;
  }
}

}  // namespace tollmark::prep
