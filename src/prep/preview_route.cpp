// Serves a JPEG preview of one stage of a Prepare job. The route checks the job id, picks the
// stage's file, and sends images through decoding and scaling, and PDFs through the rasteriser.
// Groups to hide are switched off in an in-memory rewrite of the PDF, so the stored file is
// untouched. Results with alpha are flattened over a fixed backdrop because JPEG has no
// transparency.
#define POINTERHOLDER_TRANSITION 4
#include "prep/preview_route.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <spdlog/spdlog.h>

#include <cmath>
#include <mutex>
#include <system_error>

#include "core/app.hpp"
#include "pdf/qpdf_io.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_masks.hpp"
#include "prep/working_set.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/image_codec.hpp"
#include "util/text.hpp"
#include "platform/file_reads.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t BACKDROP[3] = {224, 221, 216};

// A refusal or failure: a short sentence with its code, as every API route answers.
core::Response refusal(int status, const char* sentence, const char* code) {
  return core::Response::json(Json{{"error", sentence}, {"code", code}}, status);
}

core::Response jpeg(const preview::Image& img) {
  auto r = core::Response::text(preview::encode_jpeg(img, PREPARE_PREVIEW_QUALITY), "image/jpeg");
  return r;
}

// RGBA (straight alpha) over the warm grey backdrop.
preview::Image over_backdrop(const preview::Image& rgba) {
  preview::Image out(rgba.width, rgba.height, 3);
  const size_t n = static_cast<size_t>(rgba.width) * rgba.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = &rgba.pixels[i * 4];
    // Weighs pixel and backdrop by alpha and rounds to nearest. Pure red at alpha 128 gives (255 *
    // 128 + 224 * 127) / 255 = 239.56, so 240 in the red channel; alpha 0 gives the backdrop
    // itself.
    for (int c = 0; c < 3; ++c)
      out.pixels[i * 3 + c] = static_cast<uint8_t>(std::lround((p[c] * p[3] + BACKDROP[c] * (255 - p[3])) / 255.0));
  }
  return out;
}

// Picks the furthest result that suits the stage: final falls back to placed, and a text other
// than final or placed means the cut-out image, or the source without one. The placed path is
// returned without a check, so the caller must test that the file exists.
std::optional<fs::path> stage_file(core::App& app, const std::string& temp_id, const std::string& stage) {
  if (stage == "final") {
    auto f = stage_path(app, temp_id, FINAL_SUFFIX);
    return platform::is_file(app.files(), f) ? f : stage_path(app, temp_id, PLACED_SUFFIX);
  }
  if (stage == "placed") return stage_path(app, temp_id, PLACED_SUFFIX);
  auto nobg = stage_path(app, temp_id, NOBG_SUFFIX);
  if (platform::is_file(app.files(), nobg)) return nobg;
  return find_source(app, temp_id);
}

core::Response image_preview(const fs::path& file) {
  try {
    RgbaRaster r = decode_rgba(file);
    preview::Image img(r.width, r.height, 4);
    img.pixels = std::move(r.px);
    // Taller images are reduced to the preview height and shorter ones keep their size. The width
    // is truncated, so a very narrow image could reach 0; it is held at 1.
    if (img.height > PREPARE_PREVIEW_HEIGHT) {
      int w = static_cast<int>(img.width * (static_cast<double>(PREPARE_PREVIEW_HEIGHT) / img.height));
      img = preview::resize_lanczos(img, std::max(1, w), PREPARE_PREVIEW_HEIGHT);
    }
    return jpeg(over_backdrop(img));
  } catch (const std::exception& e) {
    spdlog::error("Prepare image preview error: {}", e.what());
    return refusal(500, "Preview render failed", "render_failed");
  }
}

}  // namespace

// Sorts the groups into /ON and /OFF by name. A group goes off when its name is in hide_names or
// belongs to a group already listed in /OFF, so groups sharing a name switch together. A PDF
// without /OCProperties is written out with no group changes.
std::string pdf_with_groups_off(const std::string& path, const std::set<std::string>& hide_names) {
  QPDF pdf;
  pdf::open_pdf(pdf, path);
  auto props = pdf.getRoot().getKey("/OCProperties");
  if (props.isDictionary()) {
    auto ocgs = props.getKey("/OCGs");
    auto d = props.getKey("/D");
    if (!d.isDictionary()) d = QPDFObjectHandle::newDictionary();
    auto name_of = [](QPDFObjectHandle g) {
      auto n = g.isDictionary() ? g.getKey("/Name") : QPDFObjectHandle::newNull();
      return n.isString() ? n.getUTF8Value() : std::string();
    };
    std::set<std::string> orig_off;
    auto off = d.getKey("/OFF");
    if (off.isArray())
      for (auto& g : off.getArrayAsVector()) orig_off.insert(name_of(g));
    auto on_list = QPDFObjectHandle::newArray(), off_list = QPDFObjectHandle::newArray();
    if (ocgs.isArray())
      for (auto& g : ocgs.getArrayAsVector()) {
        auto n = name_of(g);
        (hide_names.count(n) || orig_off.count(n) ? off_list : on_list).appendItem(g);
      }
    d.replaceKey("/ON", on_list);
    d.replaceKey("/OFF", off_list);
    // With the base state off, a group missing from /ON would vanish, which is why the visible
    // ones are listed explicitly above.
    d.replaceKey("/BaseState", QPDFObjectHandle::newName("/OFF"));
    props.replaceKey("/D", d);
  }
  QPDFWriter w(pdf);
  // Leaves out recompression, which would be wasted on bytes the route opens straight from memory.
  // The generalized level unpacks filters such as Flate but leaves JPEG data as it is.
  w.setCompressStreams(false);
  w.setDecodeLevel(qpdf_dl_generalized);
  return pdf::write_pdf_bytes(w);
}

core::Response api_prepare_preview(core::App& app, core::Request& req) {
  const std::string temp_id = req.query_arg("temp_id");
  if (!prepare_valid_temp_id(temp_id)) return refusal(400, "Invalid temp_id", "invalid_temp_id");
  const std::string stage = req.has_query("stage") ? req.query_arg("stage") : "placed";
  auto file = stage_file(app, temp_id, stage);
  if (!file || !platform::is_file(app.files(), *file)) return refusal(404, "Not found", "not_found");
  if (lower_extension(file->filename().string()) != ".pdf") return image_preview(*file);

  std::set<std::string> hide;
  // Blank pieces are dropped, so "Spot 1, ,Spot 2" hides two groups. An empty set skips the
  // rewrite and opens the file directly.
  for (auto& piece : util::split(req.query_arg("hide"), ',')) {
    auto t = util::trim(piece);
    if (!t.empty()) hide.insert(t);
  }
  long long page = req.query_int("page", 0);
  if (page < 0) return refusal(400, "No such page", "no_such_page");
  try {
    std::string bytes = hide.empty() ? std::string() : pdf_with_groups_off(file->string(), hide);
    // When the job has a cut-out image, the page is rendered on a transparent ground so that the
    // removed background shows the backdrop instead of white.
    const bool transparent = platform::is_file(app.files(), stage_path(app, temp_id, NOBG_SUFFIX));
    if (!app.rasteriser_available) throw std::runtime_error("the PDF rasteriser is not available");
    preview::Bitmap bmp;
    {
      // The inner block ends the lock before the JPEG is encoded, and the document, declared after
      // the lock, closes while it is still held.
      std::lock_guard lock(app.render_lock);
      auto doc = hide.empty() ? preview::open_raster_document(*file)
                              : preview::open_raster_document_from_memory(std::move(bytes));
      // A page past the end shows the first page instead of failing; negative numbers were refused
      // earlier.
      if (page >= doc->page_count()) page = 0;
      if (page < 0) throw std::out_of_range("no such page");
      const int idx = static_cast<int>(page);
      const double ph = doc->page_height(idx);
      const double scale = ph > 0 ? PREPARE_PREVIEW_HEIGHT / ph : 1.0;
      auto px = doc->page_pixels(idx, scale);
      check_raster_size(px.x1 - px.x0, px.y1 - px.y0);
      preview::RenderRequest r;
      r.scale = scale;
      if (transparent) r.transparent_ground = preview::RgbColour{0, 0, 0};
      bmp = doc->render(idx, r);
    }
    preview::Image img(bmp.width, bmp.height, bmp.channels);
    img.pixels = std::move(bmp.pixels);
    return jpeg(img.channels == 4 ? over_backdrop(img) : img);
  } catch (const std::exception& e) {
    spdlog::error("Prepare preview error: {}", e.what());
    return refusal(500, "Preview render failed", "render_failed");
  }
}

}  // namespace tollmark::prep
