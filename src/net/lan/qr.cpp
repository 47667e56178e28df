#include "net/lan/qr.hpp"

#include <qrencode.h>

#include <memory>
#include <vector>

#include "util/png.hpp"

namespace tollmark::net::lan {

std::string qr_png(const std::string& text) {
  constexpr int SCALE = 10, QUIET = 4;
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
  if (!code) return {};
  const int modules = code->width, side = (modules + 2 * QUIET) * SCALE;
  std::vector<bool> black(static_cast<size_t>(side) * side, false);
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x) {
      if (!(code->data[y * modules + x] & 1)) continue;
      for (int dy = 0; dy < SCALE; ++dy)
        for (int dx = 0; dx < SCALE; ++dx)
          black[static_cast<size_t>((y + QUIET) * SCALE + dy) * side + (x + QUIET) * SCALE + dx] = true;
    }
  return util::encode_png_gray1(side, side, black);
}

}  // namespace tollmark::net::lan
