/*
 * Prepares the pixel files behind a raster element. One function decodes an upload into a raw PNG
 * and derives the current raster from that file; the other multiplies a mask image into a raster's
 * alpha. Both hand over results through files on disk, and failures reach the caller as
 * exceptions.
 */
#include "prep/autoprep/raster_sources.hpp"

#include "platform/atomic_file.hpp"
#include "prep/autoprep/atomic_png.hpp"
#include "prep/gray_image.hpp"
#include "prep/spot_masks.hpp"
#include "preview/render/image_codec.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// 8-bit grey by the ITU-R 601-2 luma weights; the alpha channel plays no part.
GrayImage luma_of(const RgbaRaster& img) {
  GrayImage g(img.width, img.height);
  for (size_t i = 0; i < g.px.size(); ++i) {
    const uint8_t* p = &img.px[i * 4];
    // The weights add up to 1000 and the 500 rounds to nearest: white stays 255, pure red gives
    // 76745 / 1000 = 76.
    g.px[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return g;
}

GrayImage resized(const GrayImage& g, int w, int h) {
  preview::Image src(g.width, g.height, 1);
  src.pixels = g.px;
  preview::Image out = preview::resize_lanczos(src, w, h);
  GrayImage r(w, h);
  r.px = std::move(out.pixels);
  return r;
}

}  // namespace

fs::path autoprep_prepare_raster_source(platform::FileSystem& files, const fs::path& input_path, const fs::path& raw_path,
                                        const fs::path& output_path, bool remove_bg,
                                        const BackgroundRemoval& options) {
  const RgbaRaster raw = decode_rgba(input_path);
  // The raw file has to be written first, because both branches below read it back from disk.
  write_png_rgba(files, raw, raw_path);
  if (remove_bg)
    autoprep_remove_image_background(files, raw_path, output_path, options);
  else
    platform::throw_if_failed(platform::copy_file_atomic(files, raw_path, output_path));
  return output_path;
}

fs::path autoprep_apply_alpha_mask(platform::FileSystem& files, const fs::path& src_path, const fs::path& mask_path, const fs::path& output_path,
                                   bool smooth_edges) {
  RgbaRaster img = decode_rgba(src_path);
  GrayImage mask = luma_of(decode_rgba(mask_path));
  if (mask.width != img.width || mask.height != img.height) mask = resized(mask, img.width, img.height);
  if (smooth_edges) gaussian_blur(mask, AUTOPREP_RASTER_EDGE_FEATHER);
  // Mask and raster have equal dimensions by now, so one index serves both. The product is cut to
  // a whole number: alpha 200 under mask 128 becomes 100, while mask 255 leaves alpha unchanged.
  for (size_t i = 0; i < mask.px.size(); ++i) {
    uint8_t& a = img.px[i * 4 + 3];
    a = static_cast<uint8_t>(a * mask.px[i] / 255);
  }
  autoprep_atomic_save_png(files, img, output_path);
  return output_path;
}

}  // namespace tollmark::prep
