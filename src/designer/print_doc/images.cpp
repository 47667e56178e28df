/*
 * Wraps raw samples as PDF image objects and chooses how their bytes are stored. CMYK samples are
 * deflated first, and that size decides whether a JPEG is tried and then whether it replaces the
 * deflated data in the same object. Alpha travels either as an image attached to the colour image
 * or as a separate graphics state.
 */
#include "designer/print_doc/images.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "prep/spot_layers.hpp"
#include "util/jpeg.hpp"

namespace tollmark::designer {

// For 1000 raw bytes, 200 deflated bytes stay Flate and 201 lead to a trial.
bool designer_tries_jpeg(size_t flate_size, size_t raw_size) { return flate_size * DESIGNER_PHOTO_RATIO > raw_size; }

// Against 1000 bytes of Flate, a JPEG of 590 bytes is used and one of 610 is not.
bool designer_uses_jpeg(size_t jpeg_size, size_t flate_size) {
  return static_cast<double>(jpeg_size) <= static_cast<double>(flate_size) * DESIGNER_JPEG_GAIN;
}

std::string designer_cmyk_jpeg(const Pixels& cmyk) {
  util::JpegRequest request;
  request.pixels = cmyk.data;
  request.width = cmyk.width;
  request.height = cmyk.height;
  request.colours = util::JpegColours::Cmyk;
  request.quality = DESIGNER_JPEG_QUALITY;
  request.full_chroma = true;
  request.inverted = true;  // as Adobe writes CMYK, which the Adobe marker announces
  return util::encode_jpeg(request);
}

QPDFObjectHandle designer_image(QPDF& pdf, const Pixels& samples, QPDFObjectHandle colour_space, QPDFObjectHandle smask) {
  auto image = prep::flate_image_xobject(pdf, samples.width, samples.height, samples.data, samples.size(), colour_space);
  if (!smask.isNull()) image.getDict().replaceKey("/SMask", smask);
  return image.isIndirect() ? image : pdf.makeIndirectObject(image);
}

QPDFObjectHandle designer_cmyk_samples(QPDF& pdf, const Pixels& cmyk, QPDFObjectHandle smask) {
  // The Flate image first (the samples are deflated once); its data becomes the JPEG when the
  // pixels deflate poorly and the JPEG saves enough.
  auto image = designer_image(pdf, cmyk, QPDFObjectHandle::newName("/DeviceCMYK"), smask);
  const size_t flate_size = image.getRawStreamData()->getSize();
  if (designer_tries_jpeg(flate_size, cmyk.size())) {
    std::string jpeg = designer_cmyk_jpeg(cmyk);
    if (designer_uses_jpeg(jpeg.size(), flate_size)) {
      image.replaceStreamData(jpeg, QPDFObjectHandle::newName("/DCTDecode"), QPDFObjectHandle::newNull());
      // Undoes the complement set in designer_cmyk_jpeg: no ink is stored as 255 and read back as
      // 0. The two must change together, or the image prints as its negative. Size, colour space
      // and soft mask stay in the dictionary.
      image.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    }
  }
  return image;
}

QPDFObjectHandle designer_soft_mask(QPDF& pdf, const Pixels& alpha) {
  auto image = designer_image(pdf, alpha, QPDFObjectHandle::newName("/DeviceGray"));
  // The form draws the alpha image over the unit square, and its grey level becomes the opacity: 0
  // hides, 255 shows fully. PDF fixes a soft mask's position by the matrix in force when the state
  // is set, so the layer's matrix must be applied before it.
  QPDFObjectHandle group = QPDFObjectHandle::newStream(&pdf, "/Mk Do");
  auto dict = group.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 1 1]"));
  dict.replaceKey("/Group", QPDFObjectHandle::parse("<< /S /Transparency /CS /DeviceGray >>"));
  auto resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
  resources.getKey("/XObject").replaceKey("/Mk", image);
  dict.replaceKey("/Resources", resources);
  if (!group.isIndirect()) group = pdf.makeIndirectObject(group);
  auto mask = QPDFObjectHandle::parse("<< /Type /Mask /S /Luminosity >>");
  mask.replaceKey("/G", group);
  auto state = QPDFObjectHandle::parse("<< /Type /ExtGState >>");
  state.replaceKey("/SMask", mask);
  return pdf.makeIndirectObject(state);
}

QPDFObjectHandle designer_cmyk_image(QPDF& pdf, const Pixels& cmyk, const Pixels& alpha) {
  // One sample below 255 is enough to need a mask; a fully opaque layer gets none.
  const bool translucent = std::any_of(alpha.data, alpha.data + alpha.size(), [](uint8_t a) { return a < 255; });
  QPDFObjectHandle smask = translucent ? designer_image(pdf, alpha, QPDFObjectHandle::newName("/DeviceGray"))
                                       : QPDFObjectHandle::newNull();
  return designer_cmyk_samples(pdf, cmyk, smask);
}

}  // namespace tollmark::designer
