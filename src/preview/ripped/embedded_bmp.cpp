/*
 * Turns the bytes of a BMP into an RGB image in one forward pass: headers, channel masks, palette,
 * then pixels. Each stage returns nullopt on something it does not accept, and the image is
 * allocated only once the pixel rows are known to lie within the input. The pixel loop relies on
 * those earlier checks and tests no bounds of its own.
 */
#include "preview/ripped/embedded_bmp.hpp"

#include <array>
#include <bit>

namespace tollmark::preview {

namespace {

constexpr size_t FILE_HEADER_BYTES = 14;
constexpr uint32_t CORE_HEADER_BYTES = 12;
constexpr uint32_t INFO_HEADER_BYTES = 40;
constexpr uint32_t MAX_HEADER_BYTES = 124;  // BITMAPV5HEADER
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

// Little-endian reads without a bounds check: the caller must know the bytes exist. The cast to
// uint8_t keeps a byte of 0x80 or more from being sign-extended where char is signed.
uint32_t u16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t u32(std::string_view b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// One channel of a masked pixel as 8 bits: the mask's bits shifted down and scaled to 0..255.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t top = 0;  // the largest value the channel holds
  explicit Channel(uint32_t m = 0) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    top = m >> shift;
  }
  // Adding top / 2 rounds to the nearest value. For mask 0x7C00 the shift is 10 and top is 31, so
  // a channel value of 16 gives (4080 + 15) / 31 = 132. The product is 64 bits wide because a wide
  // mask times 255 would overflow 32.
  uint8_t of(uint32_t pixel) const {
    if (!mask || top == 0) return 0;
    const uint64_t v = (pixel & mask) >> shift;
    return static_cast<uint8_t>((v * 255 + top / 2) / top);
  }
};

// True when the mask's bits are one run (as every writer makes them).
bool one_run(uint32_t m) { return m == 0 || std::has_single_bit((m >> std::countr_zero(m)) + 1); }

}  // namespace

std::optional<Image> read_bmp_rgb(std::string_view b) {
  // These 26 bytes cover every field read from the short header, the last being bits at 24 and 25.
  // The longer header needs the size check below before its fields are read.
  if (b.size() < FILE_HEADER_BYTES + CORE_HEADER_BYTES || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const uint64_t data_at = u32(b, 10);
  const uint32_t header = u32(b, 14);
  if (header != CORE_HEADER_BYTES && (header < INFO_HEADER_BYTES || header > MAX_HEADER_BYTES)) return std::nullopt;
  if (FILE_HEADER_BYTES + header > b.size()) return std::nullopt;
  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = BI_RGB, colours_used = 0;
  bool top_down = false;
  if (header == CORE_HEADER_BYTES) {
    width = u16(b, 18);
    height = u16(b, 20);
    bits = u16(b, 24);
  } else {
    width = static_cast<int32_t>(u32(b, 18));
    const int32_t h = static_cast<int32_t>(u32(b, 22));
    top_down = h < 0;
    // A negative height marks rows stored top down. It is widened before the sign change, since
    // the lowest int32 value has no positive counterpart in 32 bits.
    height = top_down ? -static_cast<int64_t>(h) : h;
    bits = u16(b, 28);
    compression = u32(b, 30);
    colours_used = u32(b, 46);
  }
  // With both sides capped first, width * height and the later stride * height stay far within 64
  // bits.
  if (width <= 0 || height <= 0 || width > BMP_MAX_SIDE || height > BMP_MAX_SIDE || width * height > BMP_MAX_PIXELS)
    return std::nullopt;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return std::nullopt;
  const bool masked = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
  if (compression != BI_RGB && !(masked && (bits == 16 || bits == 32))) return std::nullopt;

  // The channel masks: in the header from version 2 on, else right after it.
  Channel red, green, blue;
  if (masked) {
    // Both layouts put the masks at byte 54: inside a longer header, or just behind a 40-byte one.
    const size_t at = FILE_HEADER_BYTES + INFO_HEADER_BYTES;
    if (at + 12 > b.size()) return std::nullopt;
    const uint32_t r = u32(b, at), g = u32(b, at + 4), bl = u32(b, at + 8);
    // A mask with gaps is refused because Channel scales its bits as one continuous number.
    if (!one_run(r) || !one_run(g) || !one_run(bl)) return std::nullopt;
    red = Channel(r), green = Channel(g), blue = Channel(bl);
  } else if (bits == 16) {
    // Plain 16-bit pixels hold five bits per channel, with the top bit unused.
    red = Channel(0x7C00), green = Channel(0x03E0), blue = Channel(0x001F);
  }

  // The palette, after the header (and the masks a 40-byte header has after it).
  std::array<std::array<uint8_t, 3>, 256> palette{};
  if (bits <= 8) {
    const size_t entry = header == CORE_HEADER_BYTES ? 3 : 4;
    size_t at = FILE_HEADER_BYTES + header;
    const uint64_t most = uint64_t{1} << bits;
    // Zero means a full table, and a larger count is cut to what the depth can index, so 4 bits
    // read at most 16 entries. The array has 256 zeroed entries, so a pixel index past the table
    // still reads black.
    const uint64_t count = colours_used == 0 || colours_used > most ? most : colours_used;
    for (uint64_t i = 0; i < count; ++i, at += entry) {
      if (at + 3 > b.size() || at + 3 > data_at) break;  // the colours it lacks are black
      palette[i] = {static_cast<uint8_t>(b[at + 2]), static_cast<uint8_t>(b[at + 1]), static_cast<uint8_t>(b[at])};
    }
  }

  // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, so (120 + 31) / 32 * 4 = 16
  // bytes for 15 of data.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  // data_at is tested first, so the subtraction cannot wrap around.
  if (data_at > b.size() || stride * static_cast<uint64_t>(height) > b.size() - data_at) return std::nullopt;

  Image out(static_cast<int>(width), static_cast<int>(height), 3);
  for (int64_t y = 0; y < height; ++y) {
    // For a bottom-up picture of height 3, output row 0 comes from stored row 2.
    const size_t row_at = static_cast<size_t>(data_at + stride * static_cast<uint64_t>(top_down ? y : height - 1 - y));
    const auto* row = reinterpret_cast<const uint8_t*>(b.data()) + row_at;
    uint8_t* px = out.row(static_cast<int>(y));
    for (int64_t x = 0; x < width; ++x, px += 3) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const uint64_t bit = static_cast<uint64_t>(x) * bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so
          // byte 1 is shifted by 8 - 4 - 4 = 0 and its low half is the index.
          const uint32_t index = (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          px[0] = palette[index][0], px[1] = palette[index][1], px[2] = palette[index][2];
          break;
        }
        case 24:
          // Stored order is blue, green, red.
          px[0] = row[x * 3 + 2], px[1] = row[x * 3 + 1], px[2] = row[x * 3];
          break;
        case 16: {
          const uint32_t v = row[x * 2] | static_cast<uint32_t>(row[x * 2 + 1]) << 8;
          px[0] = red.of(v), px[1] = green.of(v), px[2] = blue.of(v);
          break;
        }
        default: {  // 32
          const uint8_t* p = row + x * 4;
          if (!masked) {
            px[0] = p[2], px[1] = p[1], px[2] = p[0];
          } else {
            const uint32_t v = p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
                               static_cast<uint32_t>(p[3]) << 24;
            px[0] = red.of(v), px[1] = green.of(v), px[2] = blue.of(v);
          }
        }
      }
    }
  }
  return out;
}

}  // namespace tollmark::preview
