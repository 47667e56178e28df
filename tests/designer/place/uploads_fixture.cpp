/*
 * Makes file contents for upload tests: a flat grey PNG built in memory, and a PDF written to a
 * scratch folder and read back as bytes.
 */
#include "designer/place/uploads_fixture.hpp"

#include <zlib.h>

#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/png.hpp"

namespace tollmark::test {

std::string file_bytes(const fs::path& path) { return test::read_file(path).value_or(""); }

std::string png_bytes(int w, int h, uint32_t ppm) {
  std::string png = util::encode_png_rgb(w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, 128));
  if (ppm == 0) return png;
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const std::string body = "pHYs" + be32(ppm) + be32(ppm) + std::string(1, '\x01');
  // A PNG chunk's CRC covers its type and data but not its length, which is put in front later.
  const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  // 33 bytes: signature, then IHDR's length, type, data and CRC; pHYs must stand before the image
  // data.
  const size_t after_ihdr = 8 + 4 + 4 + 13 + 4;
  return png.substr(0, after_ihdr) + be32(9) + body + be32(crc) + png.substr(after_ihdr);
}

std::string pdf_bytes(const fs::path& scratch, int pages) {
  const fs::path path = scratch / ("doc" + std::to_string(pages) + ".pdf");
  pages_pdf(path, pages);
  return file_bytes(path);
}

}  // namespace tollmark::test
