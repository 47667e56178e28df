// The font file reader: any bytes give faces or none, never a crash or a read past the input;
// the upload's single-font path may only fail with the reader's own format error.
#include "designer/colour/font_reader.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  designer::MemorySource src(bytes);
  for (const auto& face : designer::font_faces_of(src)) (void)face.to_json().dump();
  try {
    (void)designer::font_face(src, 0, 0, "sfnt");
  } catch (const designer::FontFormatError&) {
  }
  return 0;
}
