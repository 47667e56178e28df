/*
 * Reads image files into 8-bit RGBA rasters and writes such rasters as PNGs through libvips.
 * decode_rgba takes the dimensions from image_size and has check_raster_size judge them before any
 * pixels are decoded. write_png_rgba encodes the whole PNG in memory first and then hands the
 * bytes to the atomic file writer, so a failed encode never touches the target. Exceptions thrown
 * by libvips operations leave as std::runtime_error, with its error buffer emptied on the way.
 */
#include "prep/raster_io.hpp"

#include <vips/vips8>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "prep/spot_masks.hpp"
#include "util/image_library.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

void ensure_image_library() { util::start_image_library(); }

std::string vips_failure(const char* fallback) {
  // libvips appends to one error buffer, so the text is taken and then cleared; otherwise the next
  // failure would report this one too.
  std::string msg = util::trim(vips_error_buffer());
  vips_error_clear();
  return msg.empty() ? fallback : msg;
}

}  // namespace

void check_raster_size(double w, double h) {
  // Written as !(w > 0) so that NaN is refused along with zero and negative sides.
  if (!(w > 0) || !(h > 0)) throw std::invalid_argument("image without pixels");
  if (w * h > MAX_RASTER_PIXELS) throw std::length_error("image too large to process");
}

uint64_t zlib_bytes_at_most(uint64_t bytes) { return bytes + bytes / 1000 + 5 * (bytes / 16383 + 1) + 64; }

// For 100 x 10 pixels the deflate input is 4000 + 10 = 4010 bytes, at most 4010 + 4 + 5 + 64 =
// 4083 as zlib, and 69619 with the chunk allowance.
uint64_t png_bytes_at_most(uint64_t width, uint64_t height) {
  constexpr uint64_t PNG_CHUNKS_BYTES = 65536;
  return zlib_bytes_at_most(width * height * 4 + height) + PNG_CHUNKS_BYTES;
}

std::pair<int, int> image_size(const fs::path& path) {
  ensure_image_library();
  VipsImage* im = vips_image_new_from_file(path.string().c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  if (!im) throw std::runtime_error(vips_failure("not an image"));
  std::pair<int, int> s{vips_image_get_width(im), vips_image_get_height(im)};
  g_object_unref(im);
  return s;
}

RgbaRaster decode_rgba(const fs::path& path) {
  auto [w, h] = image_size(path);
  check_raster_size(w, h);
  try {
    auto im = vips::VImage::new_from_file(path.string().c_str(),
                                          vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    if (im.interpretation() != VIPS_INTERPRETATION_sRGB) im = im.colourspace(VIPS_INTERPRETATION_sRGB);
    if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
    // Three bands gain a constant alpha of 255; an image that already has four keeps its own.
    if (im.bands() == 3) im = im.bandjoin_const({255});
    if (im.bands() != 4) throw std::runtime_error("unsupported channel layout");
    RgbaRaster r;
    r.width = im.width();
    r.height = im.height();
    size_t size = 0;
    void* mem = im.write_to_memory(&size);
    r.px.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    return r;
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw std::runtime_error(util::trim(e.what()));
  }
}

void write_png_rgba(platform::FileSystem& files, const RgbaRaster& r, const fs::path& path) {
  platform::throw_if_failed(platform::write_file_atomic(files, path, encode_png_rgba(r, PNG_FILE_COMPRESSION)));
}

std::string encode_png_rgba(const RgbaRaster& r, int compression) {
  ensure_image_library();
  // libvips reads the caller's pixels in place, so a wrong length must be caught before an image
  // is laid over them.
  if (r.width <= 0 || r.height <= 0 || r.px.size() != static_cast<size_t>(r.width) * r.height * 4)
    throw std::invalid_argument("raster size does not match its pixels");
  try {
    auto im = vips::VImage::new_from_memory(const_cast<uint8_t*>(r.px.data()), r.px.size(), r.width, r.height, 4,
                                            VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t size = 0;
    im.write_to_buffer(".png", &buf, &size, vips::VImage::option()->set("compression", compression));
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
  } catch (const vips::VError& e) {
    vips_error_clear();
    throw std::runtime_error(util::trim(e.what()));
  }
}

}  // namespace tollmark::prep
