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
  View,   // on-screen rendering: optional content as it is set for viewing
  Print,  // printing: optional content and annotations as they are set for print
};

// An RGB bitmap, 3 bytes per pixel, rows top to bottom without padding.
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  static constexpr int channels = 3;
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * width * channels; }
};

class RasterDocument {
 public:
  virtual ~RasterDocument() = default;
  virtual int page_count() = 0;
  // Size of a page as displayed (crop box, rotation applied), in points. Throws RasterError.
  virtual double page_width(int index) = 0;
  virtual double page_height(int index) = 0;
  // Renders a page at `scale` bitmap pixels per point on a white background into `out`, reusing
  // its buffer. Throws RasterError.
  virtual void render_into(int index, double scale, RenderMode mode, Bitmap& out) = 0;
  Bitmap render(int index, double scale, RenderMode mode) {
    Bitmap b;
    render_into(index, scale, mode, b);
    return b;
  }
};

// Opens a document from a file or from the bytes of a PDF held in memory (copied). Throws
// RasterError when it cannot be opened.
std::unique_ptr<RasterDocument> open_raster_document(const std::filesystem::path& path);
std::unique_ptr<RasterDocument> open_raster_document_from_memory(std::string pdf_bytes);

}  // namespace tollmark::preview
