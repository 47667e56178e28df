#pragma once
// Raster layers as PDF images: DeviceCMYK samples stored as Flate, or as a CMYK JPEG when the
// pixels are photographic and the JPEG saves enough; alpha as the image's soft-mask image or as a
// graphics state with a luminosity soft mask.
#include <cstdint>
#include <string>

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace tollmark::designer {

// Rows top first, pixels left first, `channels` interleaved 8-bit samples a pixel.
struct Pixels {
  const uint8_t* data = nullptr;
  int width = 0, height = 0, channels = 1;
  size_t size() const { return static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels); }
};

constexpr int DESIGNER_PHOTO_RATIO = 5;
constexpr int DESIGNER_JPEG_QUALITY = 95;
constexpr double DESIGNER_JPEG_GAIN = 0.6;

// True when the JPEG is tried: the deflated samples keep more than a fifth of the raw size.
bool designer_tries_jpeg(size_t flate_size, size_t raw_size);
// True when a JPEG of `jpeg_size` bytes is used instead of `flate_size` bytes of Flate.
bool designer_uses_jpeg(size_t jpeg_size, size_t flate_size);
// A CMYK JPEG (quality 95, no subsampling, samples stored complemented as CMYK JPEGs are).
std::string designer_cmyk_jpeg(const Pixels& cmyk);

// An image of the samples in `colour_space`, Flate at level 6; /SMask when `smask` is not null.
QPDFObjectHandle designer_image(QPDF& pdf, const Pixels& samples, QPDFObjectHandle colour_space,
                                QPDFObjectHandle smask = QPDFObjectHandle::newNull());
// A DeviceCMYK image, Flate or JPEG as above.
QPDFObjectHandle designer_cmyk_samples(QPDF& pdf, const Pixels& cmyk, QPDFObjectHandle smask = QPDFObjectHandle::newNull());
// The graphics state whose luminosity soft mask holds `alpha` over the unit square.
QPDFObjectHandle designer_soft_mask(QPDF& pdf, const Pixels& alpha);
// A CMYK image with `alpha` as its /SMask image when any alpha is below 255.
QPDFObjectHandle designer_cmyk_image(QPDF& pdf, const Pixels& cmyk, const Pixels& alpha);

}  // namespace tollmark::designer
