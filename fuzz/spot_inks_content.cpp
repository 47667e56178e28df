// A page's content stream as the ink walker reads it, from any PDF an operator previews: the byte
// planner, the visible-ink analysis and the ink-hiding rewrite. Half the inputs are walked in
// chunks as large content is, with chunks of a few bytes (their size taken from the first byte) so
// that a small input reaches every path of the chunked walk at the speed of a small one. Nothing
// may crash, and a plan always covers the content.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <exception>
#include <string>

#include "fuzz_support.hpp"
#include "preview/spot_inks/plan.hpp"
#include "preview/spot_inks/records.hpp"
#include "preview/spot_inks/walker.hpp"

namespace {

using namespace tollmark::preview::spot_inks;

void add_page(QPDF& pdf, const std::string& content) {
  auto res = QPDFObjectHandle::parse(
      "<< /ColorSpace << /W [/Separation /White /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"
      " /N [/DeviceN [/White /Cyan] /DeviceGray << /FunctionType 2 /Domain [0 1 0 1] /C0 [1] /C1 [0] /N 1 >>]"
      " /I [/Indexed /W 1 <00ff>] /P [/Pattern /W] >>"
      " /Shading << /Sh0 << /ShadingType 2 /ColorSpace /W /Coords [0 0 1 0]"
      " /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >> >> >>"
      " /Pattern << /P0 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace /N /Coords [0 0 1 0] >> >> >>"
      " /Properties << /MC0 << /Type /OCG /Name (x) >> >> >>");
  auto img = QPDFObjectHandle::newStream(&pdf, std::string(2, '\x80'));
  img.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  img.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(1));
  img.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(1));
  img.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  img.getDict().replaceKey("/ColorSpace", res.getKey("/ColorSpace").getKey("/N"));
  auto form = QPDFObjectHandle::newStream(&pdf, content.substr(0, 200));
  form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  auto xo = QPDFObjectHandle::newDictionary();
  xo.replaceKey("/Im0", img);
  xo.replaceKey("/Fm0", form);
  res.replaceKey("/XObject", xo);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] >>");
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  pdf.addPage(pdf.makeIndirectObject(page), false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tollmark::fuzz::require;
  const std::string content(reinterpret_cast<const char*>(data), size);
  const bool small_chunks = size > 0 && (data[0] & 1);
  const size_t chunk_bytes = small_chunks ? 1 + (data[0] >> 1) % 64 : CHUNK_BYTES;
  if (auto p = plan(content, chunk_bytes)) {
    require(p->scan().size() == content.size(), "the scan keeps the content's length");
    size_t at = 0;
    for (auto [a, b] : p->chunks) {
      require(a == at && b > a, "chunks follow each other without gaps");
      at = b;
    }
    require(at == content.size(), "chunks cover the content");
  }
  for (bool rewrite : {false, true}) {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.emptyPDF();
    add_page(pdf, content);
    const std::vector<std::string> hidden = rewrite ? std::vector<std::string>{"White"} : std::vector<std::string>{};
    try {
      Walker walker(pdf, hidden, rewrite);
      if (small_chunks) walker.walk_in_chunks(chunk_bytes);
      walker.process_page(pdf.getAllPages().at(0));
    } catch (const std::exception&) {
      // A failure the caller is told about; never a crash.
    }
  }
  return 0;
}
