// The TIFF directory reader and piece layout: any bytes give a layout, none, or the reader's own
// format error, never a crash or a read past the input; small pieces are decoded too.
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
