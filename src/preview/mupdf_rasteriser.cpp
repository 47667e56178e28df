// The rasteriser behind preview/rasteriser.hpp, on MuPDF. The only file that includes its headers.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <algorithm>
#include <cmath>

#include "preview/rasteriser.hpp"

namespace tollmark::preview {

namespace {

constexpr int MAX_RENDER_PIXELS = 400'000'000;  // refuse bitmaps larger than this (about 1.2 GB)

// One context per document: the library's contexts are cheap, and every use happens under the
// process-wide render lock, so no locking callbacks are needed.
class MupdfDocument final : public RasterDocument {
 public:
  using RasterDocument::render_into;

  MupdfDocument() {
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx_) throw RasterError("could not start the PDF rasteriser");
    // Failures come back as RasterError; the library's own console messages stay off.
    fz_set_error_callback(ctx_, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(ctx_, [](void*, const char*) {}, nullptr);
    // Plain device colour conversion: colour-managed conversion costs about four times the render
    // time on vector art, and nothing here needs more than device-accurate colours.
    fz_disable_icc(ctx_);
  }
  ~MupdfDocument() override {
    if (doc_) fz_drop_document(ctx_, doc_);
    if (buffer_) fz_drop_buffer(ctx_, buffer_);
    fz_drop_context(ctx_);
  }
  MupdfDocument(const MupdfDocument&) = delete;
  MupdfDocument& operator=(const MupdfDocument&) = delete;

  void open_path(const std::filesystem::path& path) {
    std::string error;
    // Made before the try block: the library leaves it by longjmp, which skips C++ destructors.
    const std::string file = path.string();
    fz_try(ctx_) { pdf_ = pdf_open_document(ctx_, file.c_str()); }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    if (!error.empty() || !pdf_)
      throw RasterError("could not open " + path.filename().string() + " for rendering: " + error);
    doc_ = &pdf_->super;
    refuse_if_locked(path.filename().string());
  }

  void open_memory(std::string bytes) {
    bytes_ = std::move(bytes);
    std::string error;
    fz_stream* stm = nullptr;
    fz_var(stm);
    fz_try(ctx_) {
      buffer_ = fz_new_buffer_from_shared_data(ctx_, reinterpret_cast<const unsigned char*>(bytes_.data()),
                                               bytes_.size());
      stm = fz_open_buffer(ctx_, buffer_);
      pdf_ = pdf_open_document_with_stream(ctx_, stm);
    }
    fz_always(ctx_) { fz_drop_stream(ctx_, stm); }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    if (!error.empty() || !pdf_) throw RasterError("could not open the PDF for rendering: " + error);
    doc_ = &pdf_->super;
    refuse_if_locked("the PDF");
  }

  int page_count() override {
    int n = 0;
    std::string error;
    fz_var(n);
    fz_try(ctx_) { n = fz_count_pages(ctx_, doc_); }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    if (!error.empty()) throw RasterError("could not count pages: " + error);
    return n;
  }

  double page_width(int index) override { return bounds(index).x1 - bounds(index).x0; }
  double page_height(int index) override { return bounds(index).y1 - bounds(index).y0; }

  PixelRect page_pixels(int index, double scale) override {
    const fz_irect box = page_box(index, scale);
    return PixelRect{0, 0, box.x1 - box.x0, box.y1 - box.y0};
  }

  void render_into(int index, const RenderRequest& request, Bitmap& out) override {
    if (request.matrix) {
      render_with_matrix(index, request, out);
      return;
    }
    const double scale = request.scale;
    const fz_irect full = page_box(index, scale);
    fz_irect box = full;
    if (request.region) {
      const PixelRect& r = *request.region;
      box = fz_intersect_irect(full, fz_irect{full.x0 + r.x0, full.y0 + r.y0, full.x0 + r.x1, full.y0 + r.y1});
    }
    const int alpha = request.transparent_ground ? 1 : 0;
    out.channels = alpha ? 4 : 3;
    if (fz_is_empty_irect(box)) {
      out.width = out.height = 0;
      out.pixels.clear();
      return;
    }
    if (static_cast<double>(box.x1 - box.x0) * (box.y1 - box.y0) > MAX_RENDER_PIXELS)
      throw RasterError("page " + std::to_string(index + 1) + " is too large to render");
    out.width = box.x1 - box.x0;
    out.height = box.y1 - box.y0;
    // The library draws straight into the caller's buffer: no second copy, and a buffer reused
    // from page to page is not allocated (and faulted in) again.
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
    // The pixmap covers only the wanted pixels of the page image: the device clips to it, so a
    // region comes out exactly as that part of the whole page would.
    const std::string error = draw(index, box, out.pixels.data(), alpha, nullptr, ctm, request, true);
    if (!error.empty()) throw RasterError("could not render page " + std::to_string(index + 1) + ": " + error);
    if (alpha) to_straight_alpha(out, *request.transparent_ground);
  }

 private:
  // Draws the page through `ctm` into `data` (the pixels of `bbox`, RGB with or without alpha),
  // cleared first when `clear` (to transparent, else white), painting only `clip` when given.
  // Answers the library's error text, empty when it drew.
  std::string draw(int index, fz_irect bbox, unsigned char* data, int alpha, const fz_irect* clip, fz_matrix ctm,
                   const RenderRequest& request, bool clear) {
    std::string error;
    pdf_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_var(page);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx_) {
      page = pdf_load_page(ctx_, pdf_, index);
      pix = fz_new_pixmap_with_bbox_and_data(ctx_, fz_device_rgb(ctx_), bbox, nullptr, alpha, data);
      if (clear) {
        if (alpha) fz_clear_pixmap(ctx_, pix);
        else fz_clear_pixmap_with_value(ctx_, pix, 255);
      }
      dev = clip ? fz_new_draw_device_with_bbox(ctx_, fz_identity, pix, clip) : fz_new_draw_device(ctx_, fz_identity, pix);
      run_page(page, dev, ctm, request);
      fz_close_device(ctx_, dev);
    }
    fz_always(ctx_) {
      fz_drop_device(ctx_, dev);
      fz_drop_pixmap(ctx_, pix);
      fz_drop_page(ctx_, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    return error;
  }

  // Called inside the library's try block.
  void run_page(pdf_page* page, fz_device* dev, fz_matrix ctm, const RenderRequest& request) {
    const char* usage = request.mode == RenderMode::Print ? "Print" : "View";
    if (request.contents_only) pdf_run_page_contents_with_usage(ctx_, page, dev, ctm, usage, nullptr);
    else pdf_run_page_with_usage(ctx_, page, dev, ctm, usage, nullptr);
  }

  void render_with_matrix(int index, const RenderRequest& request, Bitmap& out) {
    const int alpha = request.transparent_ground ? 1 : 0;
    const int channels = alpha ? 4 : 3;
    if (out.width < 0 || out.height < 0) throw RasterError("a bitmap of negative size");
    if (static_cast<double>(out.width) * out.height > MAX_RENDER_PIXELS)
      throw RasterError("page " + std::to_string(index + 1) + " is too large to render");
    const size_t bytes = static_cast<size_t>(out.width) * out.height * channels;
    if (request.paint_over && (out.channels != channels || out.pixels.size() != bytes))
      throw RasterError("the bitmap to paint over does not match its size");
    out.channels = channels;
    out.pixels.resize(bytes);
    const fz_irect whole{0, 0, out.width, out.height};
    fz_irect clip = whole;
    if (request.clip) {
      const PixelRect& c = *request.clip;
      clip = fz_intersect_irect(whole, fz_irect{c.x0, c.y0, c.x1, c.y1});
    }
    if (!request.paint_over) {
      if (alpha) std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{0});
      else std::fill(out.pixels.begin(), out.pixels.end(), uint8_t{255});
    }
    if (fz_is_empty_irect(clip)) {
      if (alpha) to_straight_alpha(out, *request.transparent_ground);
      return;
    }
    // The library paints premultiplied colour over premultiplied colour.
    if (alpha && request.paint_over) to_premultiplied(out);
    const fz_rect page_bounds = bounds(index);
    const AffineMatrix& m = *request.matrix;
    const fz_matrix user{static_cast<float>(m.a), static_cast<float>(m.b), static_cast<float>(m.c),
                         static_cast<float>(m.d), static_cast<float>(m.e), static_cast<float>(m.f)};
    // The page's own space starts at its displayed top-left corner.
    const fz_matrix ctm = fz_concat(fz_translate(-page_bounds.x0, -page_bounds.y0), user);
    const std::string error = draw(index, whole, out.pixels.data(), alpha, &clip, ctm, request, false);
    if (alpha) to_straight_alpha(out, *request.transparent_ground);
    if (!error.empty()) throw RasterError("could not render page " + std::to_string(index + 1) + ": " + error);
  }

  static void to_premultiplied(Bitmap& b) {
    uint8_t* p = b.pixels.data();
    const size_t n = static_cast<size_t>(b.width) * b.height;
    for (size_t i = 0; i < n; ++i, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
  }

  // A document that opens only with a password draws every page blank: refused instead.
  void refuse_if_locked(const std::string& what) {
    int locked = 1;
    fz_var(locked);
    fz_try(ctx_) { locked = pdf_needs_password(ctx_, pdf_); }
    fz_catch(ctx_) { locked = 1; }
    if (locked) throw RasterError("could not open " + what + " for rendering: it is protected by a password");
  }

  // The whole page image's pixel box at `scale`, as the draw device rounds it.
  fz_irect page_box(int index, double scale) {
    const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
    return fz_round_rect(fz_transform_rect(bounds(index), ctm));
  }

  // The library paints premultiplied colour; callers get straight alpha, with the ground colour
  // wherever nothing was painted.
  static void to_straight_alpha(Bitmap& b, RgbColour ground) {
    uint8_t* p = b.pixels.data();
    const size_t n = static_cast<size_t>(b.width) * b.height;
    for (size_t i = 0; i < n; ++i, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      if (a == 0) {
        p[0] = ground.r;
        p[1] = ground.g;
        p[2] = ground.b;
        continue;
      }
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }

  fz_rect bounds(int index) {
    fz_rect r{};
    std::string error;
    fz_page* page = nullptr;
    fz_var(page);
    fz_var(r);
    fz_try(ctx_) {
      page = fz_load_page(ctx_, doc_, index);
      r = fz_bound_page(ctx_, page);
    }
    fz_always(ctx_) { fz_drop_page(ctx_, page); }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    if (!error.empty()) throw RasterError("could not read page " + std::to_string(index + 1) + ": " + error);
    return r;
  }

  fz_context* ctx_ = nullptr;
  fz_document* doc_ = nullptr;
  pdf_document* pdf_ = nullptr;
  fz_buffer* buffer_ = nullptr;
  std::string bytes_;
};

}  // namespace

std::unique_ptr<RasterDocument> open_raster_document(const std::filesystem::path& path) {
  auto doc = std::make_unique<MupdfDocument>();
  doc->open_path(path);
  return doc;
}

std::unique_ptr<RasterDocument> open_raster_document_from_memory(std::string pdf_bytes) {
  auto doc = std::make_unique<MupdfDocument>();
  doc->open_memory(std::move(pdf_bytes));
  return doc;
}

bool rasteriser_usable() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return false;
  fz_drop_context(ctx);
  return true;
}

}  // namespace tollmark::preview
