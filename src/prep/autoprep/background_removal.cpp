/*
 * Makes an image's background transparent, driven by loosely typed JSON options that are first
 * cleaned into plain colours, points and strokes. Pixels to remove are marked in one `seen` map,
 * by colour over the whole image or by flooding from seeds, then cut out and softened at the edge.
 * Erasing strokes follow, then the colours and strokes to keep, so a later step overrules an
 * earlier one. Colour tests read an untouched copy of the image, which also supplies the pixels
 * that are put back.
 */
#include "prep/autoprep/background_removal.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "prep/autoprep/atomic_png.hpp"
#include "prep/autoprep/stroke_raster.hpp"
#include "prep/gray_image.hpp"
#include "prep/spot_masks.hpp"
#include "util/text.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

// Reads a whole number from loosely typed JSON: true gives 1, -3.7 gives -3 and the text " +7 "
// gives 7, while the text "12.5", a lone sign and null give nothing.
std::optional<long long> json_whole(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.is_number_unsigned() ? static_cast<long long>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX))
                                                            : v.get<long long>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d)) return std::nullopt;
    // These bounds lie inside the range of long long, so the cast is defined; infinity and NaN
    // have been turned away above.
    return static_cast<long long>(std::clamp(d, -9e18, 9e18));
  }
  if (v.is_string()) {
    const std::string t = util::trim(v.get<std::string>());
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
      if (t[k] < '0' || t[k] > '9') return std::nullopt;
    long long out = 0;
    // Capped at every digit, so the next multiplication by ten cannot overflow however long the
    // text is.
    for (size_t k = i; k < t.size(); ++k) out = std::min<long long>(out * 10 + (t[k] - '0'), 1'000'000'000'000LL);
    return t[0] == '-' ? -out : out;
  }
  return std::nullopt;
}

namespace {

using Rgb = std::array<int, 3>;

long long clamp_ll(long long v, long long lo, long long hi) { return std::clamp(v, lo, hi); }

// One unreadable channel drops the colour, values are clamped and entries past the third are
// ignored: [300, -5, 12.7, 9] gives 255, 0, 12.
std::optional<Rgb> clean_rgb(const Json& v) {
  if (!v.is_array() || v.size() < 3) return std::nullopt;
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    auto c = json_whole(v[i]);
    if (!c) return std::nullopt;
    out[i] = static_cast<int>(clamp_ll(*c, 0, 255));
  }
  return out;
}

const Json& list_or_empty(const Json& v) {
  // Static because the function returns a reference, which must not point at a local.
  static const Json empty = Json::array();
  return v.is_array() ? v : empty;
}

std::vector<Rgb> clean_colours(const Json& list) {
  std::vector<Rgb> out;
  for (const auto& item : list_or_empty(list))
    if (auto c = clean_rgb(item)) out.push_back(*c);
  return out;
}

struct Region {
  int x = 0, y = 0;
  Rgb rgb{};
};

// Points outside the image are moved to its edge, which needs an image of at least one pixel;
// remove_background has returned by then for an empty one. Without a readable rgb the region takes
// the colour under its point.
std::optional<Region> clean_region(const Json& v, const RgbaRaster& img) {
  if (!v.is_object()) return std::nullopt;
  auto x = v.contains("x") ? json_whole(v["x"]) : std::nullopt;
  auto y = v.contains("y") ? json_whole(v["y"]) : std::nullopt;
  if (!x || !y) return std::nullopt;
  Region r;
  r.x = static_cast<int>(clamp_ll(*x, 0, img.width - 1));
  r.y = static_cast<int>(clamp_ll(*y, 0, img.height - 1));
  if (auto c = v.contains("rgb") ? clean_rgb(v["rgb"]) : std::nullopt) {
    r.rgb = *c;
  } else {
    const uint8_t* p = &img.px[(static_cast<size_t>(r.y) * img.width + r.x) * 4];
    r.rgb = {p[0], p[1], p[2]};
  }
  return r;
}

// Unreadable points are skipped, and a brush left without points is dropped. A missing or
// unreadable radius stays at 28; others are held within 1 to 200.
std::optional<Stroke> clean_brush(const Json& v, int w, int h) {
  if (!v.is_object()) return std::nullopt;
  Stroke s;
  s.radius = 28;
  if (v.contains("radius"))
    if (auto r = json_whole(v["radius"])) s.radius = static_cast<int>(clamp_ll(*r, 1, 200));
  if (v.contains("points") && v["points"].is_array()) {
    for (const auto& p : v["points"]) {
      if (!p.is_object()) continue;
      auto x = p.contains("x") ? json_whole(p["x"]) : std::nullopt;
      auto y = p.contains("y") ? json_whole(p["y"]) : std::nullopt;
      if (!x || !y) continue;
      s.points.push_back({static_cast<int>(clamp_ll(*x, 0, w - 1)), static_cast<int>(clamp_ll(*y, 0, h - 1))});
    }
  }
  if (s.points.empty()) return std::nullopt;
  return s;
}

std::vector<Stroke> clean_brushes(const Json& list, int w, int h) {
  std::vector<Stroke> out;
  for (const auto& item : list_or_empty(list))
    if (auto s = clean_brush(item, w, h)) out.push_back(std::move(*s));
  return out;
}

// Compares channel by channel, not by a summed distance, and leaves alpha to the caller: with
// tolerance 10, a channel of 250 matches 240 and up.
bool matches(const uint8_t* p, const Rgb& c, int tol) {
  return std::abs(p[0] - c[0]) <= tol && std::abs(p[1] - c[1]) <= tol && std::abs(p[2] - c[2]) <= tol;
}

// The median of one channel's samples, the two middle values averaged for an even count, truncated.
int median_of(std::vector<int>& v) {
  const size_t n = v.size();
  // Puts the upper middle value at n/2 with nothing larger before it, so the lower one is the
  // largest of the front part: 10, 40, 20, 30 gives 30 and 20, hence 25. The samples must not be
  // empty, and their order is lost.
  std::nth_element(v.begin(), v.begin() + n / 2, v.end());
  const int upper = v[n / 2];
  if (n % 2) return upper;
  const int lower = *std::max_element(v.begin(), v.begin() + n / 2);
  return (lower + upper) / 2;
}

// Breadth-first flood over the 4-neighbourhood with a queue of pixel indices: every pixel is
// tested once it is reached and queued at most once, so the work is linear in the image.
class Flood {
 public:
  Flood(int w, int h, std::vector<uint8_t>& seen) : w_(w), h_(h), seen_(seen) { queue_.reserve(1024); }

  template <class Test>
  void push(int x, int y, const Test& test) {
    const size_t i = static_cast<size_t>(y) * w_ + x;
    if (seen_[i] || !test(i)) return;
    // Marked on entry to the queue rather than on leaving it, which keeps a pixel from being
    // queued twice.
    seen_[i] = 1;
    queue_.push_back(static_cast<uint32_t>(i));
  }

  template <class Test>
  void run(const Test& test) {
    for (size_t head = 0; head < queue_.size(); ++head) {
      const uint32_t i = queue_[head];
      const int x = static_cast<int>(i % w_), y = static_cast<int>(i / w_);
      if (x > 0) push(x - 1, y, test);
      if (x + 1 < w_) push(x + 1, y, test);
      if (y > 0) push(x, y - 1, test);
      if (y + 1 < h_) push(x, y + 1, test);
    }
    queue_.clear();
  }

 private:
  int w_, h_;
  std::vector<uint8_t>& seen_;
  std::vector<uint32_t> queue_;
};

}  // namespace

void remove_background(RgbaRaster& img, const BackgroundRemoval& options) {
  auto tol_value = json_whole(options.tolerance);
  if (!tol_value) throw std::invalid_argument("tolerance is not a whole number");
  const int tol = static_cast<int>(clamp_ll(*tol_value, 0, 100));
  std::string mode = options.mode.is_string() ? options.mode.get<std::string>() : "edge";
  if (mode != "sample" && mode != "quick") mode = "edge";

  const int w = img.width, h = img.height;
  if (w <= 0 || h <= 0) return;
  const RgbaRaster original = img;
  auto px = [&](size_t i) { return &original.px[i * 4]; };
  auto at = [&](int x, int y) { return static_cast<size_t>(y) * w + x; };

  // The border colour, from every step-th border pixel that has any opacity.
  const int step = std::max(1, std::min(w, h) / 200);
  std::array<std::vector<int>, 3> samples;
  auto sample = [&](int x, int y) {
    const uint8_t* p = px(at(x, y));
    if (p[3] == 0) return;
    for (int c = 0; c < 3; ++c) samples[c].push_back(p[c]);
  };
  for (int x = 0; x < w; x += step) {
    sample(x, 0);
    sample(x, h - 1);
  }
  for (int y = 0; y < h; y += step) {
    sample(0, y);
    sample(w - 1, y);
  }
  if (samples[0].empty()) return;  // nothing opaque on the border: nothing reads as background
  const Rgb bg{median_of(samples[0]), median_of(samples[1]), median_of(samples[2])};

  std::vector<Rgb> sample_colors;
  std::vector<Region> regions;
  if (mode == "sample") {
    sample_colors = clean_colours(options.sample_rgbs);
    if (auto one = clean_rgb(options.sample_rgb);
        one && std::find(sample_colors.begin(), sample_colors.end(), *one) == sample_colors.end())
      sample_colors.push_back(*one);
    if (sample_colors.empty()) sample_colors.push_back(bg);
  } else if (mode == "quick") {
    for (const auto& item : list_or_empty(options.sample_regions))
      if (auto r = clean_region(item, original)) regions.push_back(*r);
  }
  const std::vector<Stroke> brushes = clean_brushes(options.brush_strokes, w, h);
  const std::vector<Rgb> keep_colors = clean_colours(options.keep_sample_rgbs);
  const std::vector<Stroke> keep_brushes = clean_brushes(options.keep_brush_strokes, w, h);

  std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
  if (mode == "sample") {
    for (size_t i = 0; i < seen.size(); ++i) {
      const uint8_t* p = px(i);
      if (p[3] == 0) {
        seen[i] = 1;
        continue;
      }
      for (const auto& c : sample_colors)
        if (matches(p, c, tol)) {
          seen[i] = 1;
          break;
        }
    }
  } else if (mode == "quick") {
    Flood flood(w, h, seen);
    for (const auto& r : regions) {
      // Regions share one map, so a later flood stops at pixels an earlier one marked. A seed
      // pixel that has some opacity and does not match the region's colour starts no flood.
      auto test = [&](size_t i) { return px(i)[3] == 0 || matches(px(i), r.rgb, tol); };
      flood.push(r.x, r.y, test);
      flood.run(test);
    }
  } else {
    Flood flood(w, h, seen);
    // Seeding from the whole border removes just what is connected to it, so a background-coloured
    // patch enclosed by artwork stays. Transparent pixels pass the test and let the flood run
    // through them.
    auto test = [&](size_t i) { return px(i)[3] == 0 || matches(px(i), bg, tol); };
    for (int x = 0; x < w; ++x) {
      flood.push(x, 0, test);
      flood.push(x, h - 1, test);
    }
    for (int y = 0; y < h; ++y) {
      flood.push(0, y, test);
      flood.push(w - 1, y, test);
    }
    flood.run(test);
  }

  // Cut-out, then the soft edge: foreground pixels next to removed ones lose some opacity.
  GrayImage foreground(w, h, 0);
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i])
      img.px[i * 4 + 3] = 0;
    else
      foreground.px[i] = 255;
  }
  // The blur lowers foreground values near the cut, and the minimum keeps it from raising opacity:
  // alpha 255 with a blurred 180 becomes 180, alpha 100 stays 100.
  if (options.smooth_edges && AUTOPREP_RASTER_EDGE_FEATHER > 0) {
    GrayImage soft = foreground;
    gaussian_blur(soft, AUTOPREP_RASTER_EDGE_FEATHER);
    for (size_t i = 0; i < seen.size(); ++i)
      if (!seen[i]) img.px[i * 4 + 3] = std::min(img.px[i * 4 + 3], soft.px[i]);
  }

  if (!brushes.empty()) {
    GrayImage alpha(w, h);
    for (size_t i = 0; i < alpha.px.size(); ++i) alpha.px[i] = img.px[i * 4 + 3];
    for (const auto& s : brushes) draw_stroke(alpha, s, 0);
    for (size_t i = 0; i < alpha.px.size(); ++i) img.px[i * 4 + 3] = alpha.px[i];
  }
  // Put back after the erasing strokes, so a kept colour wins over them. All four channels return,
  // which also undoes the soft edge there.
  if (!keep_colors.empty()) {
    for (size_t i = 0; i < seen.size(); ++i) {
      const uint8_t* p = px(i);
      if (p[3] == 0) continue;
      for (const auto& c : keep_colors)
        if (matches(p, c, tol)) {
          std::copy(p, p + 4, &img.px[i * 4]);
          break;
        }
    }
  }
  if (!keep_brushes.empty()) {
    GrayImage keep(w, h, 0);
    for (const auto& s : keep_brushes) draw_stroke(keep, s, 255);
    // Pixels the strokes set to exactly 255 are restored; at other values the result stays as it
    // was.
    for (size_t i = 0; i < keep.px.size(); ++i)
      if (keep.px[i] == 255) std::copy(px(i), px(i) + 4, &img.px[i * 4]);
  }
}

fs::path autoprep_remove_image_background(platform::FileSystem& files, const fs::path& src_path, const fs::path& output_path,
                                          const BackgroundRemoval& options) {
  // Checked before decoding so that a bad value fails ahead of the costly work.
  if (!json_whole(options.tolerance)) throw std::invalid_argument("tolerance is not a whole number");
  RgbaRaster img = decode_rgba(src_path);
  if (img.width <= 0 || img.height <= 0) return output_path;
  remove_background(img, options);
  autoprep_atomic_save_png(files, img, output_path);
  return output_path;
}

}  // namespace tollmark::prep
