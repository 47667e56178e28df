// The BMP reader of ripped files' previews: the header kinds and pixel layouts writers make, a
// good and a bad table, and a preview that is no BMP gives none (no general image library reads it).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "isi/isi_header.hpp"
#include "platform/file_system.hpp"
#include "preview/ripped/embedded_bmp.hpp"
#include "preview/ripped/print_simulation.hpp"
#include "support/isi_writer.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::preview {
namespace {

namespace fs = std::filesystem;

void put(std::string& b, size_t at, uint32_t v, int n = 4) {
  for (int i = 0; i < n; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// A BMP of 2 x 2 pixels: red, green on the top row, blue, white below, in `bits` bits with the
// given header size (12 or 40..124), rows top-down when asked, masks for 16/32 bits when given.
std::string bmp(int bits, uint32_t header = 40, bool top_down = false, std::vector<uint32_t> masks = {}) {
  const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  std::string palette;
  if (bits <= 8)
    for (const auto& c : rgb) {
      palette += {static_cast<char>(c[2]), static_cast<char>(c[1]), static_cast<char>(c[0])};
      if (header != 12) palette += '\0';
    }
  std::string mask_bytes;
  if (!masks.empty() && header == 40)
    for (uint32_t m : masks) mask_bytes += std::string{static_cast<char>(m), static_cast<char>(m >> 8), static_cast<char>(m >> 16), static_cast<char>(m >> 24)};
  const uint32_t stride = (2 * bits + 31) / 32 * 4;
  const uint32_t data_at = 14 + header + static_cast<uint32_t>(mask_bytes.size() + palette.size());
  std::string b(data_at + stride * 2, '\0');
  b[0] = 'B', b[1] = 'M';
  put(b, 2, static_cast<uint32_t>(b.size()));
  put(b, 10, data_at);
  put(b, 14, header);
  if (header == 12) {
    put(b, 18, 2, 2), put(b, 20, 2, 2), put(b, 22, 1, 2), put(b, 24, static_cast<uint32_t>(bits), 2);
  } else {
    put(b, 18, 2), put(b, 22, top_down ? static_cast<uint32_t>(-2) : 2u), put(b, 26, 1, 2);
    put(b, 28, static_cast<uint32_t>(bits), 2);
    put(b, 30, masks.empty() ? 0 : 3);
    if (!masks.empty() && header > 40)
      for (size_t i = 0; i < masks.size(); ++i) put(b, 54 + 4 * i, masks[i]);
  }
  b.replace(14 + header, mask_bytes.size(), mask_bytes);
  b.replace(14 + header + mask_bytes.size(), palette.size(), palette);
  for (int y = 0; y < 2; ++y) {
    const int source_row = top_down ? y : 1 - y;  // the file's row y shows picture row source_row
    for (int x = 0; x < 2; ++x) {
      const int i = source_row * 2 + x;
      const size_t at = data_at + static_cast<size_t>(y) * stride;
      const uint8_t* c = rgb[i];
      switch (bits) {
        case 1: b[at] = static_cast<char>(b[at] | (i & 1) << (7 - x)); break;  // only two colours
        case 4: b[at] = static_cast<char>(b[at] | i << (x ? 0 : 4)); break;
        case 8: b[at + static_cast<size_t>(x)] = static_cast<char>(i); break;
        case 24: b[at + 3 * x] = static_cast<char>(c[2]), b[at + 3 * x + 1] = static_cast<char>(c[1]), b[at + 3 * x + 2] = static_cast<char>(c[0]); break;
        case 16: {  // 5-6-5 with masks, else 5-5-5
          const bool six = !masks.empty();
          const uint32_t v = six ? (c[0] >> 3) << 11 | (c[1] >> 2) << 5 | c[2] >> 3 : (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | c[2] >> 3;
          put(b, at + 2 * x, v, 2);
          break;
        }
        default: put(b, at + 4 * x, static_cast<uint32_t>(c[2]) | c[1] << 8 | static_cast<uint32_t>(c[0]) << 16); break;
      }
    }
  }
  return b;
}

std::vector<uint8_t> expected(bool two_colours = false) {
  if (two_colours) return {255, 0, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0};  // palette entries 0 and 1 only
  return {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
}

TEST(EmbeddedBmp, ReadsTheLayoutsWritersMake) {
  const uint32_t masks565[] = {0xF800, 0x07E0, 0x001F};
  const struct {
    const char* name;
    std::string bytes;
    bool two_colours;
  } good[] = {
      {"24 bits", bmp(24), false},
      {"24 bits top-down", bmp(24, 40, true), false},
      {"32 bits", bmp(32), false},
      {"32 bits with masks after the header", bmp(32, 40, false, {0xFF0000, 0xFF00, 0xFF}), false},
      {"32 bits, version 5 header", bmp(32, 124, false, {0xFF0000, 0xFF00, 0xFF}), false},
      {"16 bits 5-5-5", bmp(16), false},
      {"16 bits 5-6-5", bmp(16, 40, false, {masks565[0], masks565[1], masks565[2]}), false},
      {"8 bits", bmp(8), false},
      {"4 bits", bmp(4), false},
      {"1 bit", bmp(1), true},
      {"OS/2 header, 24 bits", bmp(24, 12), false},
      {"OS/2 header, 8 bits", bmp(8, 12), false},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.name);
    auto img = read_bmp_rgb(c.bytes);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 2);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(img->channels, 3);
    EXPECT_EQ(img->pixels, expected(c.two_colours));
  }
}

TEST(EmbeddedBmp, RefusesWhatItDoesNotReadOrTheBytesDoNotHold) {
  auto with = [](std::string b, size_t at, uint32_t v, int n = 4) {
    put(b, at, v, n);
    return b;
  };
  const std::string ok = bmp(24);
  const struct {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"empty", ""},
      {"no signature", "XY" + ok.substr(2)},
      {"cut in the header", ok.substr(0, 30)},
      {"cut in the pixels", ok.substr(0, ok.size() - 1)},
      {"pixels past the end", with(ok, 10, static_cast<uint32_t>(ok.size()))},
      {"unknown header size", with(ok, 14, 20)},
      {"zero width", with(ok, 18, 0)},
      {"negative width", with(ok, 18, static_cast<uint32_t>(-2))},
      {"side past the bound", with(with(ok, 18, 40000), 22, 1)},
      {"pixels past the bound", with(with(ok, 18, 30000), 22, 30000)},
      {"height of the smallest integer", with(ok, 22, 0x80000000u)},
      {"run-length compressed", with(bmp(8), 30, 1)},
      {"embedded JPEG", with(ok, 30, 4)},
      {"odd bit depth", with(ok, 28, 2, 2)},
      {"masks with holes", bmp(32, 40, false, {0xF0F000, 0xFF00, 0xFF})},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_bmp_rgb(c.bytes));
  }
}

// A ripped file whose preview holds another kind of picture (here a PPM, which general image
// libraries read) shows no preview: only a BMP is read from the RIP's files.
TEST(EmbeddedBmp, APreviewThatIsNoBmpGivesNone) {
  test::TempDir dir;
  const fs::path p = dir.path() / "p.isi";
  const std::string ppm = "P6\n2 2\n255\n" + std::string(12, '\x80');
  std::string file(static_cast<size_t>(isi::ISI_PREVIEW_OFFSET), '\0');
  file += ppm;
  std::ofstream(p, std::ios::binary) << file;
  EXPECT_FALSE(embedded_preview(*platform::local_file_system(), p, static_cast<int64_t>(ppm.size())));
  // The same file with a BMP there shows it.
  std::ofstream(p, std::ios::binary) << std::string(static_cast<size_t>(isi::ISI_PREVIEW_OFFSET), '\0') + bmp(24);
  auto img = embedded_preview(*platform::local_file_system(), p, static_cast<int64_t>(bmp(24).size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->pixels, expected());
}

}  // namespace
}  // namespace tollmark::preview
