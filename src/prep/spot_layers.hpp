#pragma once
// The PDF objects of the printer's spot plates (white, varnish, primer): Separation spaces whose
// colourants are Spot 1 to Spot 3, optional-content groups White, Clear and Primer kept in panel
// order, the overprint state /GS_OP, and 8-bit separation images drawn over a page box.
//
// The operations edit one open document of the caller's thread and never save it. They catch no
// failure: what was changed before a failure stays changed in the open document.
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "prep/gray_image.hpp"
#include "prep/raster_io.hpp"

namespace tollmark::prep {

// One plate: its layer key and every name that follows from it.
struct SpotLayer {
  std::string_view key;         // "white", "varnish", "primer"
  std::string_view colourant;   // "/Spot 1" (as a PDF name: /Spot#201)
  std::string_view cs_key;      // "/CS_Spot1"
  std::string_view xo_key;      // "/ZOZivoV"
  std::string_view group_name;  // "White"
};

// In the order the plates are laid on a page: white, varnish, primer.
inline constexpr std::array<SpotLayer, 3> SPOT_LAYERS = {{
    {"white", "/Spot 1", "/CS_Spot1", "/ZOZivoV", "White"},
    {"varnish", "/Spot 2", "/CS_Spot2", "/TMAutoV", "Clear"},
    {"primer", "/Spot 3", "/CS_Spot3", "/TMAutoP", "Primer"},
}};

const SpotLayer* spot_layer(std::string_view key);

// Layer key -> DeviceCMYK components at full tint.
extern const std::map<std::string, std::array<int, 4>, std::less<>> SPOT_TINT_C1;
// Layer key -> group name.
extern const std::map<std::string, std::string, std::less<>> SPOT_OCG_NAMES;
// Group name -> rank in a viewer's layer panel (top first); any other name ranks 99.
extern const std::map<std::string, int, std::less<>> SPOT_OCG_PANEL_ORDER;
int spot_ocg_panel_rank(std::string_view group_name);

inline constexpr std::string_view OVERPRINT_GSTATE = "/GS_OP";

// Fixed-point text with four decimals and a full stop whatever the locale: 612 -> "612.0000".
std::string fixed4(double v);

// Page box in points: x0, y0, width, height.
struct PageBox {
  double x0 = 0, y0 = 0, width = 612, height = 792;
};

// Type 2 tint function from no ink to the layer's alternate; /C1 is all zero for an unknown key.
QPDFObjectHandle lab_make_spot_tint_fn(QPDF& pdf, std::optional<std::string_view> layer = std::nullopt);
// [/Separation colourant /DeviceCMYK tint-function], a direct array.
QPDFObjectHandle lab_make_separation_space(QPDF& pdf, std::string_view colourant, std::optional<std::string_view> layer);
// The layer's group, found by name in /OCProperties /OCGs or made; a null handle for an unknown key.
QPDFObjectHandle lab_get_or_create_spot_ocg(QPDF& pdf, std::string_view layer_key);
// Sorts every group of the document by (panel rank, name) into /OCGs and a flat /D /Order, and
// rebuilds non-empty /D /ON and /D /OFF by name.
void lab_sync_spot_ocg_order(QPDF& pdf);
// Stores the layer's group under /OC_<group name> in the page's /Properties; returns that name, or
// nullopt for an unknown key. The page must have /Resources.
std::optional<std::string> lab_register_page_ocg(QPDF& pdf, QPDFObjectHandle page, std::string_view layer_key);
// Makes sure of /GS_OP in the page's /ExtGState (an existing one is left as it is); returns "/GS_OP".
std::string lab_ensure_overprint_gstate(QPDF& pdf, QPDFObjectHandle page);
// Stores the layer's Separation space and the mask as an image on the page and returns a new
// content stream (not attached to the page) that draws it over `box`, inside the layer's group when
// `layer_key` is given.
QPDFObjectHandle lab_add_separation_image(QPDF& pdf, QPDFObjectHandle page, const GrayImage& mask,
                                          std::string_view cs_key, std::string_view spot_name,
                                          std::string_view xo_key, const PageBox& box,
                                          std::optional<std::string_view> layer_key = std::nullopt);

// Like lab_add_separation_image, for a mask of width x height samples already compressed as one
// zlib stream (`deflated`), as made band by band by a Zlib6Stream.
QPDFObjectHandle lab_add_deflated_separation_image(QPDF& pdf, QPDFObjectHandle page, int width, int height,
                                                   std::string deflated, std::string_view cs_key,
                                                   std::string_view spot_name, std::string_view xo_key,
                                                   const PageBox& box,
                                                   std::optional<std::string_view> layer_key = std::nullopt);

// zlib (RFC 1950) at level 6.
std::string zlib_compress6(const uint8_t* data, size_t size);
// zlib (RFC 1950) at level 6 of bytes given piece by piece: only the compressed bytes are held.
class Zlib6Stream {
 public:
  Zlib6Stream();
  ~Zlib6Stream();
  Zlib6Stream(const Zlib6Stream&) = delete;
  Zlib6Stream& operator=(const Zlib6Stream&) = delete;
  void add(const uint8_t* data, size_t size);
  // The whole stream; nothing may be added after it.
  std::string finish();

 private:
  void run(const uint8_t* data, size_t size, int flush);
  struct State;
  std::unique_ptr<State> state_;
  std::string out_;
};
// A new image XObject of 8-bit samples (`size` bytes, compressed with zlib_compress6) in the given
// colour space.
QPDFObjectHandle flate_image_xobject(QPDF& pdf, int width, int height, const uint8_t* data, size_t size,
                                     QPDFObjectHandle colour_space);
// A new RGB image XObject of the raster, with an 8-bit /SMask of its alpha unless it is opaque.
QPDFObjectHandle rgba_image_xobject(QPDF& pdf, const RgbaRaster& r);

}  // namespace tollmark::prep
