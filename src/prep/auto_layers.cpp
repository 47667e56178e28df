// Appends white, varnish and primer layers to the content of a PDF's pages, as masks of the
// artwork or as floods. lab_apply_auto_layers settles the spreads, edits a PDF held in memory page
// by page and writes it back after the last page, so an exception on the way leaves the file as it
// was. Coverage comes from a second, separately opened document, so added layers do not show up in
// it. That document is opened, used and closed under the render lock; without it the layers turn
// into floods.
#define POINTERHOLDER_TRANSITION 4
#include "prep/auto_layers.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "core/app.hpp"
#include "pdf/memory_open.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/pdf_pages.hpp"
#include "prep/raster_bands.hpp"
#include "prep/spot_layers.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::prep {

int whole_px(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  // Capped before the cast, since converting a double beyond int's range is undefined: 3.9 gives
  // 3, infinity gives 1000000.
  return static_cast<int>(std::min(std::trunc(v), 1'000'000.0));
}

LayerSpreads settle_layer_spreads(const AutoLayerSettings& s) {
  LayerSpreads o;
  // A given 0 counts as a value and switches the default off; an absent setting takes the default.
  o.white_choke = s.white_choke ? whole_px(*s.white_choke) : AUTO_LAYER_CHOKE_WHITE;
  o.white_spread = s.white_spread ? whole_px(*s.white_spread) : 0;
  o.varnish_choke = s.varnish_choke ? whole_px(*s.varnish_choke) : 0;
  o.varnish_spread = s.varnish_spread ? whole_px(*s.varnish_spread) : AUTO_LAYER_SPREAD_VARN;
  // A primer choke given alone is used as the spread, so 5 yields spread 5 and choke 0. With
  // neither given, the primer copies the varnish spread, which must therefore be settled first.
  if (s.primer_spread) {
    o.primer_spread = whole_px(*s.primer_spread);
    o.primer_choke = s.primer_choke ? whole_px(*s.primer_choke) : 0;
  } else if (s.primer_choke) {
    o.primer_spread = whole_px(*s.primer_choke);
    o.primer_choke = 0;
  } else {
    o.primer_spread = o.varnish_spread;
    o.primer_choke = 0;
  }
  return o;
}

std::string flood_text(std::string_view cs_key, double pct, const PageBox& box) {
  // q and Q keep the colour and graphics state from leaking into later streams. The percentage
  // becomes a fraction, so 50 is written as one half.
  return "q " + std::string(OVERPRINT_GSTATE) + " gs " + std::string(cs_key) + " cs " + fixed4(pct / 100.0) + " sc " +
         fixed4(box.x0) + " " + fixed4(box.y0) + " " + fixed4(box.width) + " " + fixed4(box.height) + " re f Q";
}

namespace {

// Stores the layer's Separation space and returns a new stream flooding the page box with it.
QPDFObjectHandle add_flood(QPDF& pdf, QPDFObjectHandle page, const SpotLayer& layer, double pct, const PageBox& box) {
  auto spaces = page.getKey("/Resources").getKey("/ColorSpace");
  spaces.replaceKey(std::string(layer.cs_key), lab_make_separation_space(pdf, layer.colourant, layer.key));
  lab_ensure_overprint_gstate(pdf, page);
  return QPDFObjectHandle::newStream(&pdf, flood_text(layer.cs_key, pct, box));
}

// One layer's settings for a run. lab_apply_auto_layers keeps pointers to these and compares them
// by address, so the vector holding them must not change while a page is worked on.
struct Use {
  const SpotLayer& layer;
  double pct;
  int choke, spread;
  bool mask_mode;
};

// The masks of the page's layers that follow the artwork, made band by band from the page's
// coverage at AUTO_LAYER_DPI, each band widened by the rows its masks reach, and added to the page
// as one image a layer. Throws preview::RasterError when a render fails (nothing is added then).
std::vector<QPDFObjectHandle> add_banded_masks(core::App& app, QPDF& pdf, QPDFObjectHandle page, const PageBox& box,
                                               preview::RasterDocument& raster, int page_idx,
                                               PlateEngine* engine, const std::vector<const Use*>& masked) {
  const auto size = raster.page_pixels(page_idx, AUTO_LAYER_DPI / 72.0);
  const int w = size.x1 - size.x0, h = size.y1 - size.y0;
  int reach = 0;
  for (const Use* u : masked) reach = std::max(reach, lab_spot_mask_reach(u->choke, u->spread));
  const int rows = app.service<RasterBands>()->rows_for(w);
  std::vector<std::unique_ptr<Zlib6Stream>> streams;
  for (size_t k = 0; k < masked.size(); ++k) streams.push_back(std::make_unique<Zlib6Stream>());
  for (int y0 = 0; y0 < h; y0 += rows) {
    const int y1 = std::min(h, y0 + rows);
    // With 1000 rows on the page, 400 a band and a reach of 10, the second band renders rows 390
    // to 809 and keeps 400 to 799. The range is cut at the page's top and bottom.
    const int top = std::max(0, y0 - reach), bottom = std::min(h, y1 + reach);
    const GrayImage coverage = lab_render_page_alpha_rows(raster, page_idx, AUTO_LAYER_DPI, top, bottom);
    if (coverage.width != w || coverage.height != bottom - top)
      throw preview::RasterError("page " + std::to_string(page_idx + 1) + " rendered at an unexpected size");
    for (size_t k = 0; k < masked.size(); ++k) {
      const Use& u = *masked[k];
      const GrayImage mask = lab_build_spot_mask(engine, coverage, u.choke, u.spread, u.pct);
      // Skips the extra rows above the band, 10 in that example, so that the joined bands hold
      // each page row exactly once.
      streams[k]->add(mask.px.data() + static_cast<size_t>(y0 - top) * w, static_cast<size_t>(y1 - y0) * w);
    }
  }
  std::vector<QPDFObjectHandle> drawn;
  for (size_t k = 0; k < masked.size(); ++k) {
    const SpotLayer& layer = masked[k]->layer;
    drawn.push_back(lab_add_deflated_separation_image(pdf, page, w, h, streams[k]->finish(), layer.cs_key,
                                                      layer.colourant, layer.xo_key, box, layer.key));
  }
  return drawn;
}

}  // namespace

// These conditions must match the mask_mode values in lab_apply_auto_layers, or a page could be
// rendered without the size check. A mode other than the two known ones floods the varnish but
// masks the primer.
bool auto_layers_follow_artwork(const AutoLayerSettings& s) {
  return s.white_pct > 0 || (s.varnish_pct > 0 && s.varnish_mode == "content") ||
         (s.primer_pct > 0 && s.varnish_mode != "flood");
}

namespace {

std::optional<int> oversized_page(QPDF& pdf) {
  const double scale = AUTO_LAYER_DPI / 72.0;
  auto pages = pdf.getAllPages();
  for (size_t i = 0; i < pages.size(); ++i) {
    const PageBox box = page_media_box(pages[i]);
    const double pixels = std::ceil(std::fabs(box.width) * scale) * std::ceil(std::fabs(box.height) * scale);
    // Written as a negation so that NaN counts as too large. A page of 612 by 792 points comes to
    // about 15 million pixels at 400 dpi.
    if (!(pixels <= AUTO_LAYER_MAX_PAGE_PIXELS)) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int> lab_oversized_layer_page(platform::FileSystem& files, const std::filesystem::path& pdf_path) {
  auto pdf = pdf::open_pdf_in_memory(files, pdf_path);
  push_down_page_attributes(*pdf);
  return oversized_page(*pdf);
}

void lab_apply_auto_layers(core::App& app, const std::filesystem::path& pdf_path, const AutoLayerSettings& s) {
  if (s.white_pct <= 0 && s.varnish_pct <= 0 && s.primer_pct <= 0) return;
  const LayerSpreads sp = settle_layer_spreads(s);
  auto pdf = pdf::open_pdf_in_memory(app.files(), pdf_path);
  push_down_page_attributes(*pdf);
  if (auto_layers_follow_artwork(s))
    if (auto page = oversized_page(*pdf))
      throw std::length_error("page " + std::to_string(*page + 1) + " is too large to make its layers");

  // Declared before the raster, so that on an exception the raster is destroyed first, while the
  // lock is still held.
  std::unique_lock<std::recursive_mutex> lock;
  std::unique_ptr<preview::RasterDocument> raster;
  if (app.rasteriser_available) {
    lock = std::unique_lock(app.render_lock);
    try {
      raster = preview::open_raster_document_from_memory(coverage_pdf_bytes(app.files(), pdf_path));
    } catch (const std::exception& e) {
      spdlog::warn("Auto-layer: pdfium open failed, falling back to flood: {}", e.what());
      raster.reset();
      lock.unlock();
    }
  }
  auto engine = installed_engine(app);

  const std::vector<Use> uses = {
      {SPOT_LAYERS[0], s.white_pct, sp.white_choke, sp.white_spread, true},
      {SPOT_LAYERS[1], s.varnish_pct, sp.varnish_choke, sp.varnish_spread, s.varnish_mode == "content"},
      {SPOT_LAYERS[2], s.primer_pct, sp.primer_choke, sp.primer_spread, s.varnish_mode != "flood"},
  };
  try {
    auto pages = pdf->getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
      auto page = pages[i];
      const PageBox box = page_media_box(page);
      auto res = own_page_resources(page);
      if (!res.getKey("/ColorSpace").isDictionary()) res.replaceKey("/ColorSpace", QPDFObjectHandle::newDictionary());
      auto contents = page_content_list(page);
      std::vector<const Use*> masked;
      // Filled in the order of `uses`; the walk over `drawn` below relies on it.
      for (const auto& u : uses)
        if (u.pct > 0 && u.mask_mode && raster) masked.push_back(&u);
      std::vector<QPDFObjectHandle> drawn;
      if (!masked.empty()) {
        try {
          drawn = add_banded_masks(app, *pdf, page, box, *raster, static_cast<int>(i), engine.get(), masked);
        } catch (const preview::RasterError& e) {
          spdlog::warn("Auto-layer render failed on page {}: {}", i, e.what());
          // Emptying the list turns this page's masks into floods; the pages after it are tried
          // afresh.
          masked.clear();
        }
      }
      // The layers in their order: masks where the coverage was made, else floods.
      size_t next_mask = 0;
      for (const auto& u : uses) {
        if (u.pct <= 0) continue;
        if (next_mask < masked.size() && masked[next_mask] == &u) {
          contents.push_back(drawn[next_mask++]);
        } else {
          contents.push_back(add_flood(*pdf, page, u.layer, u.pct, box));
        }
      }
      auto arr = QPDFObjectHandle::newArray();
      // The page's own content stays first in the array, so the layers are painted over it.
      for (auto& c : contents) arr.appendItem(c);
      page.replaceKey("/Contents", arr);
    }
  } catch (...) {
    raster.reset();
    throw;
  }
  // pdfium is not thread-safe, so the document is closed before the lock is given up. Saving
  // renders nothing and comes after that.
  raster.reset();
  if (lock.owns_lock()) lock.unlock();
  save_pdf_over(app.files(), *pdf, pdf_path);
}

}  // namespace tollmark::prep
