#pragma once
// Our own small interface to the PDF rasteriser. Only mupdf_rasteriser.cpp knows the library
// behind it.
//
// Thread rule: the library is not used concurrently anywhere in the process. Every caller holds
// the process-wide render lock (core::App::render_lock) from opening a RasterDocument until it is
// destroyed; a RasterDocument is never shared between threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tollmark::preview {

// Failure to open or render a document.
class RasterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class RenderMode {
  View,   // on-screen rendering: optional content as the document's default configuration sets it
  Print,  // printing: optional content and annotations as they are set for print
};

// A bitmap of 3 (RGB) or 4 (RGBA, straight alpha) bytes per pixel, rows top to bottom without
// padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> pixels;
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * channels; }
};

// A rectangle of pixels of the whole page image at some scale: x0 <= x < x1, y0 <= y < y1, origin
// at the top-left corner.
struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct RgbColour {
  uint8_t r = 255, g = 255, b = 255;
};

// An affine map (x, y) -> (a x + c y + e, b x + d y + f).
struct AffineMatrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

struct RenderRequest {
  double scale = 1.0;  // bitmap pixels per point
  RenderMode mode = RenderMode::View;
  // Only these pixels of the whole page image at `scale` (clipped to it; nothing left gives an
  // empty bitmap). They are the same pixels as those of a whole-page render.
  std::optional<PixelRect> region;
  // RGBA with straight (not premultiplied) alpha on a transparent ground: pixels the page does
  // not paint are this colour at alpha 0. Without it: RGB on opaque white.
  std::optional<RgbColour> transparent_ground;

  // A full affine map, in place of `scale` and `region`, from the page as displayed (points from
  // its top-left corner, y downward, its rotation applied) to pixels of the caller's bitmap: `out`
  // keeps the width and height the caller gave it (channels follow `transparent_ground`), and
  // separate x and y scales, turns, mirrors and shifts are all possible.
  std::optional<AffineMatrix> matrix;
  // With `matrix`: only these pixels of the bitmap are painted (cut to the bitmap).
  std::optional<PixelRect> clip;
  // With `matrix`: paint over what `out` holds (its pixels must be width x height x channels)
  // instead of clearing it first, so several renders can be laid into one bitmap.
  bool paint_over = false;
  // Only the page's own contents: its annotations and form fields are not drawn.
  bool contents_only = false;
};

class RasterDocument {
 public:
  virtual ~RasterDocument() = default;
  virtual int page_count() = 0;
  // Size of a page as displayed (crop box, rotation applied), in points. Throws RasterError.
  virtual double page_width(int index) = 0;
  virtual double page_height(int index) = 0;
  // Size in pixels of the whole page image at `scale`: ceil(width x scale) by ceil(height x scale).
  // Throws RasterError.
  virtual PixelRect page_pixels(int index, double scale) = 0;
  // Renders a page (or a region of it) into `out`, reusing its buffer. Throws RasterError, also
  // for a bitmap above 400,000,000 pixels.
  virtual void render_into(int index, const RenderRequest& request, Bitmap& out) = 0;

  // The whole page at `scale`, RGB on white.
  void render_into(int index, double scale, RenderMode mode, Bitmap& out) {
    RenderRequest r;
    r.scale = scale;
    r.mode = mode;
    render_into(index, r, out);
  }
  Bitmap render(int index, double scale, RenderMode mode) {
    Bitmap b;
    render_into(index, scale, mode, b);
    return b;
  }
  Bitmap render(int index, const RenderRequest& request) {
    Bitmap b;
    render_into(index, request, b);
    return b;
  }
};

// Opens a document from a file or from the bytes of a PDF held in memory (copied). Throws
// RasterError when it cannot be opened.
std::unique_ptr<RasterDocument> open_raster_document(const std::filesystem::path& path);
std::unique_ptr<RasterDocument> open_raster_document_from_memory(std::string pdf_bytes);

// Whether the rasteriser can run in this process (its library starts). Checked once at start; the
// App keeps the answer (core::App::rasteriser_available).
bool rasteriser_usable();

}  // namespace tollmark::preview
