/*
 * Compresses a picture with libjpeg, one row at a time. encode_jpeg checks the request and owns
 * the row buffer, and compress drives the library. An encoder error jumps back into compress,
 * which returns false, and encode_jpeg turns that into an exception.
 */
#include "util/jpeg.hpp"

#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <csetjmp>
#include <stdexcept>
#include <vector>

namespace tollmark::util {

namespace {

// `mgr` must stay the first member: the library hands back a pointer to it, which on_jpeg_error
// casts to the whole struct.
struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// The library requires that this handler does not return; its default one ends the process.
void on_jpeg_error(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  std::longjmp(failure->jump, 1);
}

// The compression itself. Nothing with a destructor lives in this frame, so the jump back on an
// encoder error skips no clean-up; false when the encoder failed (`out` is then freed).
bool compress(const JpegRequest& r, uint8_t* row, unsigned char** out, unsigned long* out_size) {
  jpeg_compress_struct cinfo{};
  JpegFailure failure{};
  cinfo.err = jpeg_std_error(&failure.mgr);
  failure.mgr.error_exit = on_jpeg_error;
  // Set before the first library call that can fail, so errors from the calls below land here.
  if (setjmp(failure.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(*out);
    *out = nullptr;
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, out_size);
  const int components = static_cast<int>(r.colours);
  cinfo.image_width = static_cast<JDIMENSION>(r.width);
  cinfo.image_height = static_cast<JDIMENSION>(r.height);
  cinfo.input_components = components;
  cinfo.in_color_space = r.colours == JpegColours::Grey ? JCS_GRAYSCALE
                         : r.colours == JpegColours::Rgb ? JCS_RGB
                                                          : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  if (r.colours == JpegColours::Cmyk) jpeg_set_colorspace(&cinfo, JCS_CMYK);
  cinfo.optimize_coding = FALSE;
  // TRUE keeps the quantisation values within 255, as baseline JPEG needs.
  jpeg_set_quality(&cinfo, r.quality, TRUE);
  if (r.full_chroma)
    for (int i = 0; i < cinfo.num_components; ++i) {
      // Equal factors switch subsampling off. This must follow jpeg_set_defaults, which sets the
      // factors itself.
      cinfo.comp_info[i].h_samp_factor = 1;
      cinfo.comp_info[i].v_samp_factor = 1;
    }
  if (!r.jfif_header) cinfo.write_JFIF_header = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  const size_t stride = static_cast<size_t>(r.width) * components;
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* src = r.pixels + static_cast<size_t>(cinfo.next_scanline) * stride;
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(src)};
    if (r.inverted) {
      // Inverts into the spare row, since the caller's pixels are const.
      for (size_t i = 0; i < stride; ++i) row[i] = static_cast<uint8_t>(255 - src[i]);
      rows[0] = row;
    }
    // Advances next_scanline, which moves the loop on.
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string encode_jpeg(const JpegRequest& request) {
  if (request.width <= 0 || request.height <= 0 || !request.pixels)
    throw std::runtime_error("the JPEG encoder was given no pixels");
  // Left empty without inversion, when compress does not touch it.
  std::vector<uint8_t> row(request.inverted ? static_cast<size_t>(request.width) * static_cast<int>(request.colours) : 0);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  if (!compress(request, row.data(), &out, &out_size)) throw std::runtime_error("the JPEG encoder failed");
  std::string jpeg(reinterpret_cast<const char*>(out), out_size);
  // jpeg_mem_dest allocated this buffer with malloc; the bytes are copied out first.
  std::free(out);
  return jpeg;
}

}  // namespace tollmark::util
