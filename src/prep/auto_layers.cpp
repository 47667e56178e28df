#define POINTERHOLDER_TRANSITION 4
#include "prep/auto_layers.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/app.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/pdf_pages.hpp"
#include "prep/spot_layers.hpp"
#include "prep/spot_masks.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::prep {

int whole_px(double v) {
  if (!(v > 0)) return 0;  // negative and NaN
  return static_cast<int>(std::min(std::trunc(v), 1'000'000.0));
}

LayerSpreads settle_layer_spreads(const AutoLayerSettings& s) {
  LayerSpreads o;
  o.white_choke = s.white_choke ? whole_px(*s.white_choke) : AUTO_LAYER_CHOKE_WHITE;
  o.white_spread = s.white_spread ? whole_px(*s.white_spread) : 0;
  o.varnish_choke = s.varnish_choke ? whole_px(*s.varnish_choke) : 0;
  o.varnish_spread = s.varnish_spread ? whole_px(*s.varnish_spread) : AUTO_LAYER_SPREAD_VARN;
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

}  // namespace

void lab_apply_auto_layers(core::App& app, const std::filesystem::path& pdf_path, const AutoLayerSettings& s) {
  if (s.white_pct <= 0 && s.varnish_pct <= 0 && s.primer_pct <= 0) return;
  const LayerSpreads sp = settle_layer_spreads(s);
  auto pdf = open_pdf_in_memory(pdf_path);
  push_down_page_attributes(*pdf);

  std::unique_lock<std::recursive_mutex> lock;
  std::unique_ptr<preview::RasterDocument> raster;
  if (app.rasteriser_available) {
    lock = std::unique_lock(app.render_lock);
    try {
      raster = preview::open_raster_document_from_memory(coverage_pdf_bytes(pdf_path));
    } catch (const std::exception& e) {
      spdlog::warn("Auto-layer: pdfium open failed, falling back to flood: {}", e.what());
      raster.reset();
      lock.unlock();
    }
  }
  auto engine = installed_engine(app);

  struct Use {
    const SpotLayer& layer;
    double pct;
    int choke, spread;
    bool mask_mode;
  };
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
      std::optional<GrayImage> coverage;
      if (raster) coverage = lab_render_page_alpha(raster.get(), static_cast<int>(i), AUTO_LAYER_DPI);
      for (const auto& u : uses) {
        if (u.pct <= 0) continue;
        if (coverage && u.mask_mode) {
          GrayImage mask = lab_build_spot_mask(engine.get(), *coverage, u.choke, u.spread, u.pct);
          contents.push_back(lab_add_separation_image(*pdf, page, mask, u.layer.cs_key, u.layer.colourant,
                                                      u.layer.xo_key, box, u.layer.key));
        } else {
          contents.push_back(add_flood(*pdf, page, u.layer, u.pct, box));
        }
      }
      auto arr = QPDFObjectHandle::newArray();
      for (auto& c : contents) arr.appendItem(c);
      page.replaceKey("/Contents", arr);
    }
  } catch (...) {
    raster.reset();
    throw;
  }
  raster.reset();
  if (lock.owns_lock()) lock.unlock();
  save_pdf_over(*pdf, pdf_path);
}

}  // namespace tollmark::prep
