// Unlinks the keys from their dictionaries; the data behind them disappears when QPDFWriter writes
// the document, which leaves out objects that nothing refers to.
#define POINTERHOLDER_TRANSITION 4
#include "preview/render/private_data.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace tollmark::preview {

void drop_private_data(QPDF& pdf) {
  for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
    QPDFObjectHandle dict = page.getObjectHandle();
    for (const char* key : PRIVATE_PAGE_KEYS)
      if (dict.hasKey(key)) dict.removeKey(key);
  }
  QPDFObjectHandle root = pdf.getRoot();
  if (root.hasKey("/PieceInfo")) root.removeKey("/PieceInfo");
}

}  // namespace tollmark::preview
