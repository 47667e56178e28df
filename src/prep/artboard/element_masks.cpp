#define POINTERHOLDER_TRANSITION 4
#include "prep/artboard/element_masks.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/app.hpp"
#include "core/request_body.hpp"
#include "prep/autoprep/background_removal.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/leftover_files.hpp"
#include "prep/raster_bands.hpp"
#include "prep/raster_io.hpp"
#include "prep/spot_layers.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/image_codec.hpp"
#include "util/ids.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

struct ChannelDefault {
  const char* name;
  bool enabled;
  int ink;
  int edge;
};
constexpr ChannelDefault CHANNEL_DEFAULTS[] = {{"varnish", true, 100, 2}, {"white", true, 100, -1}, {"primer", true, 25, 2}};
constexpr const char* MASK_ORDER[] = {"white", "primer", "varnish"};
constexpr int INK_PRESETS[] = {25, 50, 75, 100};

int pixels_for(double inches, double dpi) { return std::max(1, static_cast<int>(std::nearbyint(inches * dpi))); }

// How far outside an element's shape its masks can reach: the widest spread (an edge of 10), the
// soft edge's blur and a guard. Masks built on the shape's box widened by this many pixels equal
// masks built over the whole artboard, at the cost of the element's size instead of the artboard's.
constexpr int MASK_REACH_PX = 32;

struct PixelBox {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x0 <= x < x1, y0 <= y < y1
};

// Boxes around the pixels that hold any coverage, each widened by MASK_REACH_PX and kept inside the
// image. Groups of columns more than twice the reach apart get boxes of their own (an element that
// crosses the wrap edge is drawn at both ends of the artboard), so no mask reaches from one box into
// another's shape; nothing when the image is empty.
std::vector<PixelBox> reach_boxes(const GrayImage& alpha) {
  const int w = alpha.width, h = alpha.height;
  std::vector<int> top(static_cast<size_t>(std::max(0, w)), h), bottom(static_cast<size_t>(std::max(0, w)), -1);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = alpha.px.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x)
      if (row[x]) {
        top[x] = std::min(top[x], y);
        bottom[x] = y;
      }
  }
  std::vector<PixelBox> boxes;
  int last = -1;  // the last column with coverage so far
  for (int x = 0; x < w; ++x) {
    if (bottom[x] < 0) continue;
    if (boxes.empty() || x - last > 2 * MASK_REACH_PX) boxes.push_back(PixelBox{x, top[x], x + 1, bottom[x] + 1});
    PixelBox& b = boxes.back();
    b.x1 = x + 1;
    b.y0 = std::min(b.y0, top[x]);
    b.y1 = std::max(b.y1, bottom[x] + 1);
    last = x;
  }
  for (auto& b : boxes)
    b = PixelBox{std::max(0, b.x0 - MASK_REACH_PX), std::max(0, b.y0 - MASK_REACH_PX), std::min(w, b.x1 + MASK_REACH_PX),
                 std::min(h, b.y1 + MASK_REACH_PX)};
  return boxes;
}

GrayImage crop(const GrayImage& img, const PixelBox& b) {
  GrayImage out(b.x1 - b.x0, b.y1 - b.y0);
  for (int y = b.y0; y < b.y1; ++y)
    std::copy_n(img.px.begin() + static_cast<ptrdiff_t>(y) * img.width + b.x0, out.width,
                out.px.begin() + static_cast<ptrdiff_t>(y - b.y0) * out.width);
  return out;
}

// target = max(target, part) over the box where `part` lies.
void merge_max(GrayImage& target, const GrayImage& part, const PixelBox& b) {
  for (int y = b.y0; y < b.y1; ++y) {
    uint8_t* t = target.px.data() + static_cast<size_t>(y) * target.width + b.x0;
    const uint8_t* p = part.px.data() + static_cast<size_t>(y - b.y0) * part.width;
    for (int x = 0; x < part.width; ++x) t[x] = std::max(t[x], p[x]);
  }
}

// The element as the operator knows it: its place in the artboard's list and its id.
std::string element_name(const Json& element, size_t index) {
  const std::string id = element.is_object() ? core::body_text(element, "elem_id", "") : "";
  return "element " + std::to_string(index + 1) + (id.empty() ? "" : " (" + id + ")");
}

// The error of an element whose layers could not be made: it fails whole, since a mask made of
// the parts that did render would leave ink out under the rest of it.
std::runtime_error element_failed(const std::string& name, const std::string& why) {
  return std::runtime_error("the white, primer and varnish of " + name + " could not be made: " + why);
}

// Adds the layers of one element, whose coverage is `alpha` (the size of the masks), to `masks` by
// the per-pixel maximum. Nothing drawn gives no box: every mask of it stays as it was.
void merge_element_masks(std::map<std::string, GrayImage>& masks, const Json& config, const GrayImage& alpha,
                         PlateEngine* engine) {
  for (const PixelBox& box : reach_boxes(alpha)) {
    const GrayImage shape = crop(alpha, box);
    for (const char* name : MASK_ORDER) {
      const Json& ch = config[name];
      const int ink = ch["ink"].get<int>();
      if (ch["enabled"] != true || ink <= 0) continue;
      const int edge = ch["edge"].get<int>();
      merge_max(masks[name], lab_build_spot_mask(engine, shape, std::max(0, -edge), std::max(0, edge), ink), box);
    }
  }
}

double round_to(double v, int places) {
  const double f = std::pow(10.0, places);
  return std::nearbyint(v * f) / f;
}

}  // namespace

int nearest_spot_ink(const Json& value) {
  auto n = json_whole(value);
  if (!n) return 100;
  int best = INK_PRESETS[0];
  for (int p : INK_PRESETS)
    if (std::llabs(p - *n) < std::llabs(best - *n)) best = p;
  return best;
}

Json normalize_spot_config(const Json& config) {
  const Json cfg = util::truthy(config) ? config : Json::object();
  if (!cfg.is_object()) core::refuse_field("spot_config");
  Json out = Json::object();
  for (const auto& d : CHANNEL_DEFAULTS) {
    const Json raw = cfg.contains(d.name) && util::truthy(cfg[d.name]) ? cfg[d.name] : Json::object();
    if (!raw.is_object()) core::refuse_field("spot_config");
    long long edge = d.edge;
    if (raw.contains("edge")) edge = json_whole(raw["edge"]).value_or(d.edge);
    edge = std::clamp<long long>(edge, -10, 10);
    const bool enabled = !(raw.contains("enabled") && raw["enabled"] == Json(false));
    const int ink = raw.contains("ink") ? nearest_spot_ink(raw["ink"]) : nearest_spot_ink(d.ink);
    out[d.name] = Json{{"enabled", enabled}, {"ink", ink}, {"edge", edge}};
  }
  return out;
}

Json visible_elements(const Json& elements) {
  Json out = Json::array();
  if (!elements.is_array()) return out;
  for (const auto& e : elements)
    if (e.is_object() && !(e.contains("visible") && e["visible"] == Json(false))) out.push_back(e);
  return out;
}

std::map<std::string, GrayImage> build_element_spot_masks(core::App& app, const std::string& artboard_id,
                                                          double width_in, double height_in, const Json& elements,
                                                          const fs::path& work_dir, double dpi,
                                                          const std::optional<PrintableBand>& band) {
  if (!app.rasteriser_available) throw std::runtime_error("the PDF renderer and the image library are both required");
  const int w_px = pixels_for(width_in, dpi), h_px = pixels_for(height_in, dpi);
  check_raster_size(w_px, h_px);
  std::map<std::string, GrayImage> masks;
  for (const char* name : MASK_ORDER) masks[name] = GrayImage(w_px, h_px, 0);
  auto engine = installed_engine(app);
  const Json list = elements.is_array() ? elements : Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    const Json config = normalize_spot_config(list[i].is_object() && list[i].contains("spot_config") ? list[i]["spot_config"] : Json());
    bool any = false;
    for (const char* name : MASK_ORDER) any = any || (config[name]["enabled"] == true && config[name]["ink"].get<int>() > 0);
    if (!any) continue;
    const fs::path temp = work_dir / ("_spot_elem_" + std::to_string(i) + "_" + util::uuid4_hex().substr(0, 8) + ".pdf");
    std::optional<GrayImage> alpha;
    try {
      build_composite(app, artboard_id, width_in, height_in, Json::array({list[i]}), temp, band);
      std::lock_guard lock(app.render_lock);
      auto doc = preview::open_raster_document(temp);
      alpha = lab_render_page_alpha(doc.get(), 0, dpi);
    } catch (...) {
      remove_leftover(app.files(), temp, "Element layers");
      throw;
    }
    remove_leftover(app.files(), temp, "Element layers");
    if (!alpha) throw element_failed(element_name(list[i], i), "it could not be rendered");
    if (alpha->width != w_px || alpha->height != h_px) {
      preview::Image in(0, 0, 1);
      in.width = alpha->width;
      in.height = alpha->height;
      in.pixels = std::move(alpha->px);
      preview::Image resized = preview::resize_lanczos(in, w_px, h_px);
      alpha = GrayImage(w_px, h_px);
      alpha->px = std::move(resized.pixels);
    }
    merge_element_masks(masks, config, *alpha, engine.get());
  }
  if (band)
    for (auto& [name, mask] : masks) clip_mask_to_band(mask, *band, height_in);
  return masks;
}

std::pair<int, int> band_mask_rows(int h, const PrintableBand& band, double height_in) {
  const double a = std::max(0.5, height_in) * 72.0;
  const double lower = std::max(0.0, std::min(a, band.lower_pts));
  const double upper = std::max(lower, std::min(a, band.upper_pts));
  if (lower <= 0.001 && upper >= a - 0.001) return {0, h};
  const int y_top = std::clamp(static_cast<int>(std::nearbyint(h - (upper / a) * h)), 0, h);
  const int y_bottom = std::clamp(static_cast<int>(std::nearbyint(h - (lower / a) * h)), y_top, h);
  return {y_top, y_bottom};
}

void clip_mask_to_band(GrayImage& mask, const PrintableBand& band, double height_in) {
  const int h = mask.height;
  const auto [y_top, y_bottom] = band_mask_rows(h, band, height_in);
  for (int y = 0; y < h; ++y)
    if (y < y_top || y >= y_bottom)
      std::fill(mask.px.begin() + static_cast<ptrdiff_t>(y) * mask.width,
                mask.px.begin() + static_cast<ptrdiff_t>(y + 1) * mask.width, 0);
}

namespace {

// One element that feeds a layer, drawn alone on a page of the artboard's size.
struct DrawnElement {
  Json config;
  fs::path pdf;
  std::string name;                    // how the operator knows it in an error
  double top_pts = 0, bottom_pts = 0;  // the rows its drawing can reach, from the top edge
};

// The drawn elements' files, removed when the masks are done or have failed.
struct DrawnElements {
  platform::FileSystem& files;
  std::vector<DrawnElement> list;
  explicit DrawnElements(platform::FileSystem& f) : files(f) {}
  DrawnElements(const DrawnElements&) = delete;
  DrawnElements& operator=(const DrawnElements&) = delete;
  ~DrawnElements() {
    for (const auto& d : list) remove_leftover(files, d.pdf, "Element layers");
  }
};

// Draws each element that feeds a layer alone (files in `work_dir`), with the rows it can reach:
// the placement turned about its centre gives its box's half height (copies across the wrap edge
// move sideways only; a form is clipped to its box and an image fills it, so nothing is drawn above
// or below).
void draw_elements(core::App& app, const std::string& artboard_id, double width_in, double height_in,
                   const Json& elements, const fs::path& work_dir, const std::optional<PrintableBand>& band,
                   DrawnElements& drawn) {
  const Json list = elements.is_array() ? elements : Json::array();
  for (size_t i = 0; i < list.size(); ++i) {
    Json config = normalize_spot_config(list[i].is_object() && list[i].contains("spot_config") ? list[i]["spot_config"] : Json());
    bool any = false;
    for (const char* name : MASK_ORDER) any = any || (config[name]["enabled"] == true && config[name]["ink"].get<int>() > 0);
    if (!any) continue;
    const double cy = core::body_number(list[i], "cy_pts", 0), theta = core::body_number(list[i], "angle_deg", 0) * M_PI / 180.0;
    const double half_h = (std::fabs(std::max(0.01, core::body_number(list[i], "w_pts", 0)) * std::sin(theta)) +
                           std::fabs(std::max(0.01, core::body_number(list[i], "h_pts", 0)) * std::cos(theta))) / 2;
    drawn.list.push_back(DrawnElement{std::move(config),
                                      work_dir / ("_spot_elem_" + std::to_string(i) + "_" + util::uuid4_hex().substr(0, 8) + ".pdf"),
                                      element_name(list[i], i), cy - half_h, cy + half_h});
    build_composite(app, artboard_id, width_in, height_in, Json::array({list[i]}), drawn.list.back().pdf, band);
  }
}

// The rows [top, bottom) of the element's drawing alone, as the whole page would show them. A
// render that fails fails the element whole, with its name.
GrayImage render_element_rows(core::App& app, const DrawnElement& d, double dpi, int width, int top, int bottom) {
  GrayImage alpha;
  try {
    std::lock_guard lock(app.render_lock);
    auto doc = preview::open_raster_document(d.pdf);
    alpha = lab_render_page_alpha_rows(*doc, 0, dpi, top, bottom);
  } catch (const preview::RasterError& e) {
    throw element_failed(d.name, e.what());
  }
  if (alpha.width != width || alpha.height != bottom - top) throw std::runtime_error("an element rendered at another size");
  return alpha;
}

}  // namespace

std::map<std::string, DeflatedMask> build_element_spot_masks_banded(core::App& app, const std::string& artboard_id,
                                                                    double width_in, double height_in,
                                                                    const Json& elements, const fs::path& work_dir,
                                                                    double dpi,
                                                                    const std::optional<PrintableBand>& band) {
  if (!app.rasteriser_available) throw std::runtime_error("the PDF renderer and the image library are both required");
  DrawnElements drawn(app.files());
  draw_elements(app, artboard_id, width_in, height_in, elements, work_dir, band, drawn);
  // The size of the page at `dpi` as the renderer makes it.
  int w = pixels_for(width_in, dpi), h = pixels_for(height_in, dpi);
  if (!drawn.list.empty()) {
    std::lock_guard lock(app.render_lock);
    auto doc = preview::open_raster_document(drawn.list.front().pdf);
    const auto box = doc->page_pixels(0, dpi / 72.0);
    w = box.x1 - box.x0;
    h = box.y1 - box.y0;
  }
  const auto [keep0, keep1] = band ? band_mask_rows(h, *band, height_in) : std::pair<int, int>{0, h};
  std::map<std::string, DeflatedMask> out;
  std::map<std::string, std::unique_ptr<Zlib6Stream>> streams;
  for (const char* name : MASK_ORDER) {
    out[name] = DeflatedMask{w, h, "", false};
    streams[name] = std::make_unique<Zlib6Stream>();
  }
  const double px_per_pt = dpi / 72.0;
  const int rows = app.service<RasterBands>()->rows_for(w);
  for (int y0 = 0; y0 < h; y0 += rows) {
    const int y1 = std::min(h, y0 + rows);
    const int top = std::max(0, y0 - MASK_REACH_PX), bottom = std::min(h, y1 + MASK_REACH_PX);
    std::map<std::string, GrayImage> part;
    for (const char* name : MASK_ORDER) part[name] = GrayImage(w, bottom - top, 0);
    for (const auto& d : drawn.list) {
      // A band the element cannot reach (two pixels of smoothing kept) has none of its coverage.
      const bool finite = std::isfinite(d.top_pts) && std::isfinite(d.bottom_pts);
      if (finite && (d.bottom_pts * px_per_pt + 2 < top || d.top_pts * px_per_pt - 2 > bottom)) continue;
      merge_element_masks(part, d.config, render_element_rows(app, d, dpi, w, top, bottom), nullptr);
    }
    for (const char* name : MASK_ORDER) {
      GrayImage& m = part[name];
      for (int y = y0; y < y1; ++y) {
        uint8_t* row = m.px.data() + static_cast<size_t>(y - top) * w;
        if (y < keep0 || y >= keep1) std::fill(row, row + w, 0);
        DeflatedMask& o = out[name];
        o.inked = o.inked || std::any_of(row, row + w, [](uint8_t v) { return v != 0; });
      }
      streams[name]->add(m.px.data() + static_cast<size_t>(y0 - top) * w, static_cast<size_t>(y1 - y0) * w);
    }
  }
  for (const char* name : MASK_ORDER) out[name].deflated = streams[name]->finish();
  return out;
}

std::optional<Json> attach_element_spot_masks(core::App& app, const std::string& artboard_id, double width_in,
                                              double height_in, const Json& elements, const fs::path& work_dir,
                                              double dpi, const std::optional<PrintableBand>& band,
                                              const fs::path& pdf_path) {
  if (installed_engine(app)) {
    auto masks = build_element_spot_masks(app, artboard_id, width_in, height_in, elements, work_dir, dpi, band);
    return engine_apply_auto_layer_masks(app, pdf_path, masks);
  }
  lab_apply_deflated_layer_masks(app.files(), pdf_path,
                                 build_element_spot_masks_banded(app, artboard_id, width_in, height_in, elements, work_dir, dpi, band));
  return std::nullopt;
}

Json mask_coverage(const GrayImage& mask, double width_in, double height_in) {
  const double total = std::max<double>(1.0, static_cast<double>(mask.width) * mask.height);
  double sum = 0;
  for (uint8_t v : mask.px) sum += v;
  const double covered = sum / 255.0;
  const double area = std::max(0.0, width_in * height_in);
  return Json{{"pct", round_to(covered * 100.0 / total, 2)}, {"area_in2", round_to(area * covered / total, 3)}};
}

uint64_t spot_masks_bytes_at_most(double width_in, double height_in, double dpi) {
  constexpr uint64_t MASK_OBJECTS_BYTES = uint64_t{64} << 10;  // a plate's image, group and drawing
  const auto side = [dpi](double inches) {
    return static_cast<uint64_t>(std::ceil(std::clamp(inches, 0.0, 1e4) * std::clamp(dpi, 1.0, 1e4))) + 1;
  };
  return SPOT_OCG_NAMES.size() * (zlib_bytes_at_most(side(width_in) * side(height_in)) + MASK_OBJECTS_BYTES);
}

}  // namespace tollmark::prep
