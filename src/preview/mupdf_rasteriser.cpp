// The rasteriser behind preview/rasteriser.hpp, on MuPDF. The only file that includes its headers.
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <cmath>
#include <cstring>

#include "preview/rasteriser.hpp"

namespace tollmark::preview {

namespace {

constexpr int MAX_RENDER_PIXELS = 400'000'000;  // refuse bitmaps larger than this (about 1.2 GB)

// One context per document: the library's contexts are cheap, and every use happens under the
// process-wide render lock, so no locking callbacks are needed.
class MupdfDocument final : public RasterDocument {
 public:
  MupdfDocument() {
    ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx_) throw RasterError("could not start the PDF rasteriser");
    // Failures come back as RasterError; the library's own console messages stay off.
    fz_set_error_callback(ctx_, [](void*, const char*) {}, nullptr);
    fz_set_warning_callback(ctx_, [](void*, const char*) {}, nullptr);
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
    fz_try(ctx_) { pdf_ = pdf_open_document(ctx_, path.string().c_str()); }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    if (!error.empty() || !pdf_)
      throw RasterError("could not open " + path.filename().string() + " for rendering: " + error);
    doc_ = &pdf_->super;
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

  Bitmap render(int index, double scale, RenderMode mode) override {
    const fz_rect b = bounds(index);
    const double w_px = std::ceil((b.x1 - b.x0) * scale), h_px = std::ceil((b.y1 - b.y0) * scale);
    if (w_px * h_px > MAX_RENDER_PIXELS)
      throw RasterError("page " + std::to_string(index + 1) + " is too large to render");
    Bitmap out;
    std::string error;
    pdf_page* page = nullptr;
    fz_pixmap* pix = nullptr;
    fz_var(page);
    fz_var(pix);
    fz_try(ctx_) {
      page = pdf_load_page(ctx_, pdf_, index);
      const fz_matrix ctm = fz_scale(static_cast<float>(scale), static_cast<float>(scale));
      pix = pdf_new_pixmap_from_page_with_usage(ctx_, page, ctm, fz_device_rgb(ctx_), 0,
                                                mode == RenderMode::Print ? "Print" : "View");
      out.width = fz_pixmap_width(ctx_, pix);
      out.height = fz_pixmap_height(ctx_, pix);
      const int n = fz_pixmap_components(ctx_, pix);
      const int stride = static_cast<int>(fz_pixmap_stride(ctx_, pix));
      const unsigned char* src = fz_pixmap_samples(ctx_, pix);
      out.pixels.resize(static_cast<size_t>(out.width) * out.height * Bitmap::channels);
      for (int y = 0; y < out.height; ++y) {
        const unsigned char* s = src + static_cast<size_t>(y) * stride;
        uint8_t* d = out.pixels.data() + static_cast<size_t>(y) * out.width * Bitmap::channels;
        if (n == 3) {
          std::memcpy(d, s, static_cast<size_t>(out.width) * 3);
        } else {
          for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) d[x * 3 + c] = s[x * n + c];
        }
      }
    }
    fz_always(ctx_) {
      fz_drop_pixmap(ctx_, pix);
      fz_drop_page(ctx_, reinterpret_cast<fz_page*>(page));
    }
    fz_catch(ctx_) { error = fz_caught_message(ctx_); }
    if (!error.empty()) throw RasterError("could not render page " + std::to_string(index + 1) + ": " + error);
    return out;
  }

 private:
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

}  // namespace tollmark::preview
