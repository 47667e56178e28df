// The TIFF directory reader and piece layout: any bytes give a layout, none, or the reader's own
// format error, never a crash or a read past the input; small pieces are decoded too, and the
// resampler's window check runs on the image's size (a layer of one pixel, and the proxy).
#include "designer/place/place_error.hpp"
#include "designer/place/proxy_render.hpp"
#include "designer/place/resampler.hpp"
#include "designer/place/tiff_layout.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  designer::MemoryBytes src(bytes);
  try {
    designer::TiffDirectory dir(src);
    (void)dir.bytes(34675);
    auto pieces = designer::tiff_pieces(dir);
    if (!pieces) return 0;
    const int64_t w = dir.width(), h = dir.height();
    const int channels = designer::stream_mode_channels(dir.mode());
    for (const auto& [out_w, out_h] : {std::pair<int64_t, int64_t>(1, 1), designer::place_proxy_size(w, h)}) {
      try {
        designer::place_check_window(w, h, channels, out_w, out_h);
      } catch (const designer::PlaceError&) {
      }
    }
    std::vector<uint8_t> out;
    for (const auto& p : *pieces) {
      // Only pieces a placement would decode (it refuses larger ones first).
      if (p.dw * p.dh * p.stored_samples > (1 << 20)) continue;
      designer::decode_piece(p, src.read(p.offset, static_cast<size_t>(std::min<uint64_t>(p.count, 1 << 20))), out);
    }
  } catch (const designer::TiffFormatError&) {
  }
  return 0;
}
