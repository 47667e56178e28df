#pragma once
// The pictures placement and the library show: a PDF page rendered so that its longer side has a
// given length, on a transparent ground and without annotations or form fields; and an image
// source fitted into PLACE_PROXY_PX through the band resampler.
#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "designer/place/image_source.hpp"
#include "designer/place/resampler.hpp"

namespace tollmark::core {
class App;
}

namespace tollmark::designer {

constexpr int PLACE_PROXY_PX = 1024;
constexpr int PLACE_PDF_PROXY_PX = 2048;

// An 8-bit picture, RGB (3) or RGBA (4, straight alpha).
struct ProxyPicture {
  int width = 0;
  int height = 0;
  int channels = 3;
  std::vector<uint8_t> px;
};

struct PageRender {
  ProxyPicture image;    // RGBA
  double width_in = 0;   // page size in inches, rounded to 4 decimals
  double height_in = 0;
  int page_count = 0;
};

// PlaceError "unreadable" without a rasteriser or for a file that does not open as a PDF;
// "not_found" for a page outside 1 .. page count. Holds the render lock while rendering.
PageRender place_pdf_render(core::App& app, const std::filesystem::path& path, int page_no, int longest);

// The size of an image of w x h pixels fitted into PLACE_PROXY_PX (never enlarged).
std::pair<int64_t, int64_t> place_proxy_size(int64_t w, int64_t h);

// The source fitted into PLACE_PROXY_PX (never enlarged); RGBA when the source has alpha, else RGB.
// PlaceError "too_large" when the fit would shrink too hard (place_check_window).
ProxyPicture place_proxy_image(PlaceSource& source, const FractionFn& progress = nullptr);

// The PNG file bytes of a picture.
std::string proxy_png(const ProxyPicture& picture);

}  // namespace tollmark::designer
