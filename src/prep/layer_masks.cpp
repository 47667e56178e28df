// Attaches layer masks to a PDF as spot plates, either through the engine or with our own
// separation images. Both kinds of mask, plain and deflated, run through one template that walks
// the pages and is told by two callables how to test for ink and how to place an image. The macro
// picks qpdf's pointer interface and must be defined before any qpdf header is included.
#define POINTERHOLDER_TRANSITION 4
#include "prep/layer_masks.hpp"

#include "core/app.hpp"

#include "pdf/memory_open.hpp"
#include "prep/engine_bridge.hpp"
#include "prep/pdf_pages.hpp"
#include "prep/prepare_steps.hpp"
#include "prep/spot_layers.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

namespace {

// Adds, to every page of the PDF, one separation image per spot layer whose mask holds ink:
// `inked(mask)` tells, `add(pdf, page, mask, layer, box)` places it.
template <class Mask, class Inked, class Add>
void apply_layer_masks(platform::FileSystem& files, const fs::path& pdf_path, const std::map<std::string, Mask>& masks, Inked inked, Add add) {
  // Ink is looked for before the PDF is opened, so masks that are all blank cost no parsing and no
  // rewrite.
  bool any = false;
  for (const auto& l : SPOT_LAYERS) {
    auto it = masks.find(std::string(l.key));
    any = any || (it != masks.end() && inked(it->second));
  }
  if (!any) return;
  auto pdf = pdf::open_pdf_in_memory(files, pdf_path);
  // Inherited attributes must sit on the page itself first, as getKey below doesn't look in parent
  // nodes.
  push_down_page_attributes(*pdf);
  for (QPDFObjectHandle page : pdf->getAllPages()) {
    const PageBox box = page_media_box(page);
    if (!page.getKey("/Resources").isDictionary()) throw std::runtime_error("page has no /Resources dictionary");
    own_page_resources(page);
    auto contents = page_content_list(page);
    for (const auto& l : SPOT_LAYERS) {
      auto it = masks.find(std::string(l.key));
      if (it == masks.end() || !inked(it->second)) continue;
      // Appended after the page's existing streams, so the plates are painted last, in SPOT_LAYERS
      // order.
      contents.push_back(add(*pdf, page, it->second, l, box));
    }
    auto arr = QPDFObjectHandle::newArray();
    for (auto& c : contents) arr.appendItem(c);
    page.replaceKey("/Contents", arr);
  }
  // Saved once, after the last page: an exception on any page leaves before the file is written.
  save_pdf_over(files, *pdf, pdf_path);
}

}  // namespace

void lab_apply_auto_layer_masks(platform::FileSystem& files, const fs::path& pdf_path, const std::map<std::string, GrayImage>& masks) {
  apply_layer_masks(
      files, pdf_path, masks, [](const GrayImage& m) { return !m.empty_of_ink(); },
      [](QPDF& pdf, QPDFObjectHandle& page, const GrayImage& m, const auto& l, const PageBox& box) {
        return lab_add_separation_image(pdf, page, m, l.cs_key, l.colourant, l.xo_key, box, l.key);
      });
}

void lab_apply_deflated_layer_masks(platform::FileSystem& files, const fs::path& pdf_path, const std::map<std::string, DeflatedMask>& masks) {
  apply_layer_masks(
      files, pdf_path, masks, [](const DeflatedMask& m) { return m.inked; },
      [](QPDF& pdf, QPDFObjectHandle& page, const DeflatedMask& m, const auto& l, const PageBox& box) {
        return lab_add_deflated_separation_image(pdf, page, m.width, m.height, m.deflated, l.cs_key, l.colourant,
                                                 l.xo_key, box, l.key);
      });
}

std::optional<Json> engine_apply_auto_layer_masks(core::App& app, const fs::path& pdf_path,
                                                  const std::map<std::string, GrayImage>& masks) {
  try {
    // Only a missing engine leads to our own path. Any other engine failure goes on to the caller,
    // so a failed attachment isn't silently replaced by different plates.
    return attach_layer_masks(app.files(), installed_engine(app).get(), pdf_path, masks);
  } catch (const EngineMissing&) {
    lab_apply_auto_layer_masks(app.files(), pdf_path, masks);
    return std::nullopt;
  }
}

Json engine_verify_prepped(core::App& app, const fs::path& pdf_path) {
  // The temporary shared_ptr lives until the call returns, so the engine stays alive even if
  // another is installed in the slot meanwhile.
  return verify_prepped(installed_engine(app).get(), pdf_path);
}

bool lab_image_to_pdf(platform::FileSystem& files, const fs::path& image_path, const fs::path& output_pdf, double width_in, double height_in) {
  // Fitting at 100 % without offsets is the placement of a raster on an artboard.
  prepare_place_artwork(files, image_path, output_pdf, width_in, height_in, 100, 0, 0, "image");
  // The result is never false: a failure in the placement leaves as an exception.
  return true;
}

}  // namespace tollmark::prep
