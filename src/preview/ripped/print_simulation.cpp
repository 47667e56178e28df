/*
 * Builds a picture of the print from plane images and finds out how that picture has to be turned
 * to match a reference. composite works pixel by pixel through lookup tables and integer
 * arithmetic. orientation_like shrinks both pictures to small grey squares, runs the candidate
 * through transpose_image for each orientation and keeps the one that differs least.
 * embedded_preview reads a stored picture from the file and turns any failure into an empty
 * result. The functions share no state that changes after it is set up.
 */
#include "preview/ripped/print_simulation.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <limits>

#include "isi/isi_header.hpp"
#include "preview/ripped/embedded_bmp.hpp"

namespace tollmark::preview {

namespace {

// The embedded preview is a small picture; anything larger is refused unread.
constexpr int64_t MAX_EMBEDDED_PREVIEW_BYTES = 64ll << 20;

// Limits how strongly a plane can cover. A full value of 255 becomes 242 at 0.95, 89 at 0.35 and
// 56 at 0.22.
std::array<uint8_t, 256> scaled_mask(double k) {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) t[static_cast<size_t>(v)] = static_cast<uint8_t>(std::floor(v * k));
  return t;
}

// Product of two 0 to 255 values on the same scale, rounded down: 255 leaves the other value as it
// is, and 200 with 128 gives 100.
inline int mul(int a, int b) { return a * b / 255; }
// (Q(255 - m) + Pm) / 255 to the nearest whole number (a sum over 255 never ends in exactly .5).
inline uint8_t blend(int q, int p, int m) { return static_cast<uint8_t>((q * (255 - m) + p * m + 127) / 255); }

// The first entry of that name wins. The pointer leads into `images` and is good only while that
// vector lives unchanged.
const Image* find_plane(const PlaneImages& images, std::string_view name) {
  for (const auto& [key, img] : images)
    if (key == name) return &img;
  return nullptr;
}

Image to_grey(const Image& rgb) {
  if (rgb.channels == 1) return rgb;
  Image out(rgb.width, rgb.height, 1);
  const size_t n = static_cast<size_t>(rgb.width) * rgb.height;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = rgb.pixels.data() + i * rgb.channels;
    // The weights add up to 1000, so white stays 255; the 500 rounds to nearest.
    out.pixels[i] = static_cast<uint8_t>((p[0] * 299 + p[1] * 587 + p[2] * 114 + 500) / 1000);
  }
  return out;
}

// Area-average resample of a grey image to exactly w x h (aspect not kept).
Image probe(const Image& grey, int w, int h) {
  Image out(w, h, 1);
  const double sx = static_cast<double>(grey.width) / w, sy = static_cast<double>(grey.height) / h;
  for (int y = 0; y < h; ++y) {
    // Takes at least one source row, also when enlarging. Boxes are widened to whole rows and may
    // share one: from 100 rows to 96, output row 0 averages rows 0 and 1, output row 1 rows 1 and
    // 2.
    int y0 = static_cast<int>(std::floor(y * sy)), y1 = std::max(y0 + 1, static_cast<int>(std::ceil((y + 1) * sy)));
    y1 = std::min(y1, grey.height);
    for (int x = 0; x < w; ++x) {
      int x0 = static_cast<int>(std::floor(x * sx)), x1 = std::max(x0 + 1, static_cast<int>(std::ceil((x + 1) * sx)));
      x1 = std::min(x1, grey.width);
      uint64_t sum = 0, n = 0;
      for (int yy = y0; yy < y1; ++yy)
        for (int xx = x0; xx < x1; ++xx) {
          sum += grey.row(yy)[xx];
          ++n;
        }
      out.row(y)[x] = static_cast<uint8_t>(n ? (sum + n / 2) / n : 0);
    }
  }
  return out;
}

}  // namespace

// The planes must all have the size of the first, since one index runs through every one of them.
// The order of the steps matters: white covers the substrate, the colours then filter what lies
// beneath, and clear comes last as a gloss towards white.
Image composite(const PlaneImages& images, Rgb substrate) {
  const Image& first = images.front().second;
  const int w = first.width, h = first.height;
  static const auto white_mask = scaled_mask(0.95), light_mask = scaled_mask(0.35), clear_mask = scaled_mask(0.22);
  // Stands in for missing planes. The lambda below returns references to it, so it has to outlive
  // the loop.
  const Image blank(w, h, 1);
  auto plane = [&](std::string_view name) -> const Image& {
    const Image* p = find_plane(images, name);
    return p ? *p : blank;
  };
  const Image &W = plane("white"), &C = plane("cyan"), &LC = plane("light_cyan"), &M = plane("magenta"),
              &LM = plane("light_magenta"), &Y = plane("yellow"), &K = plane("black"), &CL = plane("clear");
  Image out(w, h, 3);
  const size_t n = static_cast<size_t>(w) * h;
  for (size_t i = 0; i < n; ++i) {
    const int wm = white_mask[W.pixels[i]];
    int r = blend(substrate.r, WHITE_INK.r, wm), g = blend(substrate.g, WHITE_INK.g, wm),
        b = blend(substrate.b, WHITE_INK.b, wm);
    // Light ink adds to its full-strength partner at reduced weight: 200 plus a full light value
    // is 200 + 89, held at 255.
    const int cyan = std::min(255, C.pixels[i] + light_mask[LC.pixels[i]]);
    const int magenta = std::min(255, M.pixels[i] + light_mask[LM.pixels[i]]);
    const int not_black = 255 - K.pixels[i];
    // Cyan takes away red, magenta green and yellow blue, while black dims the three alike. Red
    // 255 under cyan 128 without black becomes 127.
    r = mul(r, mul(255 - cyan, not_black));
    g = mul(g, mul(255 - magenta, not_black));
    b = mul(b, mul(255 - Y.pixels[i], not_black));
    // A full clear value has a mask of 56, which lifts pure black to 56 and leaves white at 255.
    const int cm = clear_mask[CL.pixels[i]];
    out.pixels[i * 3] = blend(r, 255, cm);
    out.pixels[i * 3 + 1] = blend(g, 255, cm);
    out.pixels[i * 3 + 2] = blend(b, 255, cm);
  }
  return out;
}

// Works backwards: for each output pixel (x, y) it computes the source pixel (a, b), so no output
// pixel is missed. For ROTATE_90 the top output row is the right source column read downwards, a
// counter-clockwise turn.
Image transpose_image(const Image& in, std::string_view o) {
  const int W = in.width, H = in.height, c = in.channels;
  bool swap = o == "ROTATE_90" || o == "ROTATE_270" || o == "TRANSPOSE" || o == "TRANSVERSE";
  bool known = swap || o == "FLIP_LEFT_RIGHT" || o == "FLIP_TOP_BOTTOM" || o == "ROTATE_180";
  if (!known) return in;
  Image out(swap ? H : W, swap ? W : H, c);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      int a = x, b = y;
      if (o == "FLIP_LEFT_RIGHT") a = W - 1 - x;
      else if (o == "FLIP_TOP_BOTTOM") b = H - 1 - y;
      else if (o == "ROTATE_180") a = W - 1 - x, b = H - 1 - y;
      else if (o == "ROTATE_90") a = W - 1 - y, b = x;
      else if (o == "ROTATE_270") a = y, b = H - 1 - x;
      else if (o == "TRANSPOSE") a = y, b = x;
      else if (o == "TRANSVERSE") a = W - 1 - y, b = H - 1 - x;
      std::copy_n(in.row(b) + static_cast<size_t>(a) * c, c, out.row(y) + static_cast<size_t>(x) * c);
    }
  return out;
}

std::optional<std::string> orientation_like(const Image& image, const std::optional<Image>& reference) {
  if (!reference || reference->width <= 0 || reference->height <= 0) return std::nullopt;
  constexpr int P = 96;
  // Squeezing both pictures to the same square lets sizes and aspects differ, also after a quarter
  // turn.
  const Image ref = probe(to_grey(*reference), P, P);
  auto score = [&](const Image& candidate) {
    const Image g = probe(to_grey(candidate), P, P);
    uint64_t sum = 0;
    for (size_t i = 0; i < g.pixels.size(); ++i) sum += static_cast<uint64_t>(std::abs(g.pixels[i] - ref.pixels[i]));
    return sum;
  };
  uint64_t best = score(image);
  std::optional<std::string> chosen;
  for (const char* o : ORIENTATIONS) {
    uint64_t s = score(transpose_image(image, o));
    // Strictly less, so on a tie the unchanged picture or the earlier orientation stays.
    if (s < best) {
      best = s;
      chosen = o;
    }
  }
  return chosen;
}

std::optional<Image> embedded_preview(platform::FileSystem& files, const std::filesystem::path& isi_path,
                                      int64_t preview_size) {
  // Tested before the buffer is allocated, since the size comes from the caller and is used as the
  // allocation length.
  if (preview_size <= 0 || preview_size > MAX_EMBEDDED_PREVIEW_BYTES) return std::nullopt;
  try {
    std::unique_ptr<platform::ReadableFile> in;
    if (files.open_for_reading(isi_path, in)) return std::nullopt;
    std::string bytes(static_cast<size_t>(preview_size), '\0');
    size_t got = 0;
    if (in->read(bytes.data(), bytes.size(), isi::ISI_PREVIEW_OFFSET, got)) return std::nullopt;
    // After a short read the BMP reader gets just the bytes that arrived.
    bytes.resize(got);
    if (bytes.empty()) return std::nullopt;
    return read_bmp_rgb(bytes);
  } catch (...) {  // a file whose preview cannot be read has none to show
    return std::nullopt;
  }
}

}  // namespace tollmark::preview
