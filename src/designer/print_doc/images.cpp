#include "designer/print_doc/images.hpp"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>
#include <vector>

#include "prep/spot_layers.hpp"

namespace tollmark::designer {
namespace {

struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

void on_jpeg_error(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  std::longjmp(failure->jump, 1);
}

}  // namespace

bool designer_tries_jpeg(size_t flate_size, size_t raw_size) { return flate_size * DESIGNER_PHOTO_RATIO > raw_size; }

bool designer_uses_jpeg(size_t jpeg_size, size_t flate_size) {
  return static_cast<double>(jpeg_size) <= static_cast<double>(flate_size) * DESIGNER_JPEG_GAIN;
}

std::string designer_cmyk_jpeg(const Pixels& cmyk) {
  jpeg_compress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = on_jpeg_error;
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  std::vector<uint8_t> row(static_cast<size_t>(cmyk.width) * 4);
  // Nothing with a destructor is created between here and the end of the compression, so the jump
  // back on an encoder error skips no clean-up.
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    throw std::runtime_error("the JPEG encoder failed");
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(cmyk.width);
  cinfo.image_height = static_cast<JDIMENSION>(cmyk.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  for (int i = 0; i < cinfo.num_components; ++i) {
    cinfo.comp_info[i].h_samp_factor = 1;
    cinfo.comp_info[i].v_samp_factor = 1;
  }
  jpeg_set_quality(&cinfo, DESIGNER_JPEG_QUALITY, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(cmyk.width) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = cmyk.data + static_cast<size_t>(cinfo.next_scanline) * stride;
    for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(255 - src[i]);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string jpeg(reinterpret_cast<const char*>(out), out_size);
  std::free(out);
  return jpeg;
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
      image.getDict().replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    }
  }
  return image;
}

QPDFObjectHandle designer_soft_mask(QPDF& pdf, const Pixels& alpha) {
  auto image = designer_image(pdf, alpha, QPDFObjectHandle::newName("/DeviceGray"));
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
  const bool translucent = std::any_of(alpha.data, alpha.data + alpha.size(), [](uint8_t a) { return a < 255; });
  QPDFObjectHandle smask = translucent ? designer_image(pdf, alpha, QPDFObjectHandle::newName("/DeviceGray"))
                                       : QPDFObjectHandle::newNull();
  return designer_cmyk_samples(pdf, cmyk, smask);
}

}  // namespace tollmark::designer
