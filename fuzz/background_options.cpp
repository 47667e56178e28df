// Background removal with the options a page sends (JSON, any shape) on a small image: the first
// two bytes give its size (1..16 a side), the next ones its RGBA pixels, the rest is the options'
// JSON text. Removal may only lower alpha: colours stay as they were and no pixel becomes more
// opaque than in the source, whatever the modes, strokes and keep lists say.
#include <stdexcept>
#include <string_view>

#include "fuzz_support.hpp"
#include "prep/autoprep/background_removal.hpp"
#include "util/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tollmark;
  if (size < 2) return 0;
  prep::RgbaRaster img;
  img.width = 1 + data[0] % 16;
  img.height = 1 + data[1] % 16;
  const size_t bytes = static_cast<size_t>(img.width) * img.height * 4;
  size_t used = 2;
  img.px.assign(bytes, 0);
  for (size_t i = 0; i < bytes && used < size; ++i) img.px[i] = data[used++];
  const auto options = util::lenient_parse(std::string_view(reinterpret_cast<const char*>(data + used), size - used));
  prep::BackgroundRemoval o;
  if (options && options->is_object()) {
    const Json& j = *options;
    if (j.contains("tolerance")) o.tolerance = j["tolerance"];
    if (j.contains("mode")) o.mode = j["mode"];
    for (auto [key, field] : {std::pair{"sample_rgb", &o.sample_rgb}, {"sample_rgbs", &o.sample_rgbs},
                              {"sample_regions", &o.sample_regions}, {"brush_strokes", &o.brush_strokes},
                              {"keep_sample_rgbs", &o.keep_sample_rgbs}, {"keep_brush_strokes", &o.keep_brush_strokes}})
      if (j.contains(key)) *field = j[key];
    o.smooth_edges = !j.contains("smooth_edges") || util::truthy(j["smooth_edges"]);
  }
  const prep::RgbaRaster before = img;
  try {
    prep::remove_background(img, o);
  } catch (const std::invalid_argument&) {
    fuzz::require(!prep::json_whole(o.tolerance).has_value(), "only a tolerance that is no whole number is refused");
    return 0;
  }
  fuzz::require(img.width == before.width && img.height == before.height && img.px.size() == before.px.size(),
                "the image keeps its size");
  for (size_t i = 0; i < img.px.size(); i += 4) {
    fuzz::require(img.px[i] == before.px[i] && img.px[i + 1] == before.px[i + 1] && img.px[i + 2] == before.px[i + 2],
                  "colours are never changed");
    fuzz::require(img.px[i + 3] <= before.px[i + 3], "alpha never rises");
  }
  return 0;
}
