// Cuts a PDF down to one page in memory, then rasterises those bytes. render_page_upright opens
// the file, hands it to single_page_bytes and gives the result to the rasteriser, so the file on
// disk is not changed. The macro has to stand before the first qpdf include, because the qpdf
// headers read it.
#define POINTERHOLDER_TRANSITION 4
#include "preview/render/upright_page.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <mutex>
#include <stdexcept>
#include <string>

#include "core/app.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/rasteriser.hpp"
#include "preview/render/private_data.hpp"

namespace tollmark::preview {

std::string single_page_bytes(QPDF& pdf, int page_index) {
  QPDFPageDocumentHelper helper(pdf);
  auto pages = helper.getAllPages();
  if (pages.empty()) throw std::runtime_error("the PDF has no pages");
  for (auto& page : pages) {
    QPDFObjectHandle dict = page.getObjectHandle();
    if (dict.hasKey("/Rotate")) dict.removeKey("/Rotate");
  }
  const int count = static_cast<int>(pages.size());
  const int chosen = page_index >= 0 && page_index < count ? page_index : 0;
  // The vector holds its own page handles, so removals do not shift its indexes. With 3 pages, an
  // index of 5 or -1 keeps page 0.
  for (int i = count - 1; i >= 0; --i)
    if (i != chosen) helper.removePage(pages[static_cast<size_t>(i)]);
  drop_private_data(pdf);
  QPDFWriter writer(pdf);
  writer.setCompressStreams(false);
  writer.setRecompressFlate(false);
  writer.setDecodeLevel(qpdf_dl_generalized);
  return pdf::write_pdf_bytes(writer);
}

Image render_page_upright(core::App& app, const std::filesystem::path& pdf_path, int page_index, double height_px) {
  std::string bytes;
  {
    // Parsing and cutting end with this scope, before the render lock is taken, so slow files do
    // not hold up other renders.
    QPDF pdf;
    pdf::open_pdf(pdf, pdf_path);
    bytes = single_page_bytes(pdf, page_index);
  }
  std::lock_guard lk(app.render_lock);
  auto doc = open_raster_document_from_memory(std::move(bytes));
  if (doc->page_count() < 1) throw std::runtime_error("the PDF has no pages");
  const double h = doc->page_height(0);
  // A 600-point page at height_px 300 gives scale 0.5.
  const double scale = h > 0 ? height_px / h : 1.0;
  Bitmap bmp = doc->render(0, scale, RenderMode::View);
  Image img(bmp.width, bmp.height, 3);
  img.pixels = std::move(bmp.pixels);
  return img;
}

}  // namespace tollmark::preview
