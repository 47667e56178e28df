// Reads and rewrites page dictionaries through qpdf handles, which refer to the live objects, so
// an edit reaches the document without being stored back. The readers look at a page's own keys,
// so values inherited from the page tree must be pushed down before they are visible here.
#define POINTERHOLDER_TRANSITION 4
#include "prep/pdf_pages.hpp"

#include <qpdf/QPDFWriter.hh>

#include <stdexcept>

#include "pdf/memory_open.hpp"
#include "pdf/qpdf_io.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;

void push_down_page_attributes(QPDF& pdf) { pdf.pushInheritedAttributesToPage(); }

QPDFObjectHandle own_page_resources(QPDFObjectHandle page) {
  auto res = page.getKey("/Resources");
  auto own = res.isDictionary() ? res.shallowCopy() : QPDFObjectHandle::newDictionary();
  for (const char* key : {"/ColorSpace", "/XObject", "/ExtGState", "/Properties"}) {
    // The shallow copy above still shares these sub-dictionaries with the old one, so a name added
    // to one of them would appear on other pages too. The entries inside, such as images, stay
    // shared.
    auto sub = own.getKey(key);
    if (sub.isDictionary()) own.replaceKey(key, sub.shallowCopy());
  }
  page.replaceKey("/Resources", own);
  return own;
}

PageBox page_media_box(QPDFObjectHandle page) {
  auto mb = page.getKey("/MediaBox");
  if (mb.isNull()) return PageBox{};
  if (!mb.isArray() || mb.getArrayNItems() != 4) throw std::runtime_error("page /MediaBox is not four numbers");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto item = mb.getArrayItem(i);
    if (!item.isNumber()) throw std::runtime_error("page /MediaBox is not four numbers");
    v[i] = item.getNumericValue();
  }
  return PageBox{v[0], v[1], v[2] - v[0], v[3] - v[1]};
}

std::vector<QPDFObjectHandle> page_content_list(QPDFObjectHandle page) {
  auto c = page.getKey("/Contents");
  if (c.isNull()) return {};
  if (c.isArray()) return c.getArrayAsVector();
  return {c};
}

std::string coverage_pdf_bytes(platform::FileSystem& files, const fs::path& path) {
  auto pdf = pdf::open_pdf_in_memory(files, path);
  // This must come before the removals: removeKey drops a page's own key only, so an inherited
  // /Rotate would still turn the page.
  pdf->pushInheritedAttributesToPage();
  for (QPDFObjectHandle page : pdf->getAllPages()) {
    page.removeKey("/CropBox");
    page.removeKey("/Rotate");
  }
  QPDFWriter w(*pdf);
  return pdf::write_pdf_bytes(w);
}

void save_pdf_over(platform::FileSystem& files, QPDF& pdf, const fs::path& path) {
  QPDFWriter w(pdf);
  pdf::write_pdf_file(files, w, path);
}

}  // namespace tollmark::prep
