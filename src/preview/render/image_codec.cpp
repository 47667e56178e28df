/*
 * Moves pixels between plain Image buffers and libvips. Each operation that needs the library
 * starts it first, describes the work as a vips image and gets the result when that image is
 * written out. Encoding reports failure by exception and decoding by nullopt, while resizing lets
 * the library's own error pass through.
 */
#include "preview/render/image_codec.hpp"

#include <vips/vips8>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "util/image_library.hpp"

namespace tollmark::preview {

namespace {

void ensure_vips() { util::start_image_library(); }

// Wraps the pixels without copying them, so the Image must outlive the returned vips image and all
// work derived from it.
vips::VImage to_vips(const Image& image) {
  return vips::VImage::new_from_memory(const_cast<uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
                                       image.height, image.channels, VIPS_FORMAT_UCHAR);
}

Image from_vips(vips::VImage v) {
  v = v.cast(VIPS_FORMAT_UCHAR);
  Image out;
  out.width = v.width();
  out.height = v.height();
  out.channels = v.bands();
  size_t size = 0;
  // The queued operations run here; the returned buffer belongs to this function and is released
  // with g_free once copied.
  void* mem = v.write_to_memory(&size);
  out.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
  g_free(mem);
  return out;
}

}  // namespace

Image to_rgb(const Image& image) {
  if (image.channels == 3) return image;
  Image out(image.width, image.height, 3);
  const size_t n = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = image.pixels[i * image.channels];
    out.pixels[i * 3] = out.pixels[i * 3 + 1] = out.pixels[i * 3 + 2] = v;
  }
  return out;
}

std::string encode_jpeg(const Image& image, int quality) {
  ensure_vips();
  void* buf = nullptr;
  size_t len = 0;
  try {
    to_vips(image).write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", quality)->set("strip", true));
  } catch (const vips::VError& e) {
    throw std::runtime_error(std::string("JPEG encoding failed: ") + e.what());
  }
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

std::optional<Image> decode_image_rgb(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  ensure_vips();
  try {
    // Damage in the pixel data may show only when from_vips pulls it, so that call has to stay
    // inside the try as well.
    vips::VImage v = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "",
                                                   vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail", true));
    v = v.colourspace(VIPS_INTERPRETATION_sRGB);
    // Must come before the band cut, which would drop alpha and leave transparent areas in their
    // stored colour.
    if (v.has_alpha()) v = v.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
    if (v.bands() > 3) v = v.extract_band(0, vips::VImage::option()->set("n", 3));
    if (v.bands() == 1) v = v.bandjoin({v, v});
    Image out = from_vips(v);
    if (out.channels != 3 || out.width <= 0 || out.height <= 0) return std::nullopt;
    return out;
  } catch (const vips::VError&) {
    // The library collects messages in a shared buffer; clearing it keeps this text out of a
    // later, unrelated error.
    vips_error_clear();
    return std::nullopt;
  }
}

Image resize_lanczos(const Image& image, int width, int height) {
  ensure_vips();
  double hs = static_cast<double>(width) / image.width, vs = static_cast<double>(height) / image.height;
  vips::VImage v = to_vips(image).resize(hs, vips::VImage::option()->set("vscale", vs)->set("kernel", VIPS_KERNEL_LANCZOS3));
  Image out = from_vips(v);
  if (out.width != width || out.height != height) {
    // The library rounds sizes its own way; crop or pad the last row/column to the asked size.
    Image fixed(width, height, out.channels, 255);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // If 100 columns were asked for and 99 came back, column 99 repeats column 98; if 101 came
        // back, the last is not read.
        int sx = std::min(x, out.width - 1), sy = std::min(y, out.height - 1);
        std::memcpy(fixed.row(y) + x * out.channels, out.row(sy) + sx * out.channels, out.channels);
      }
    return fixed;
  }
  return out;
}

}  // namespace tollmark::preview
