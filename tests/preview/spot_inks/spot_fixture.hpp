#pragma once
// Small PDFs built in memory with QPDF for the spot-ink tests, and a render helper that compares
// what pages paint.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <memory>
#include <string>
#include <vector>

#include "preview/rasteriser.hpp"
#include "preview/spot_inks/records.hpp"

namespace tollmark::preview::spot_inks::test {

inline QPDFObjectHandle dict() { return QPDFObjectHandle::newDictionary(); }

// Separation spaces whose alternate paints a visible colour, so that rendering shows each ink.
inline std::string separation(const std::string& ink, const std::string& rgb = "1 0 0") {
  return "[/Separation /" + ink + " /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [" + rgb +
         "] /N 1 >>]";
}
class TestDoc {
 public:
  TestDoc() : bytes_(std::make_unique<std::string>()), pdf_(std::make_unique<QPDF>()) {
    pdf_->emptyPDF();
    pdf_->setSuppressWarnings(true);
  }
  // Opens a saved PDF (QPDF reads from the bytes for as long as the document lives; kept here).
  explicit TestDoc(std::string bytes) : bytes_(std::make_unique<std::string>(std::move(bytes))), pdf_(std::make_unique<QPDF>()) {
    pdf_->setSuppressWarnings(true);
    pdf_->processMemoryFile("test.pdf", bytes_->data(), bytes_->size());
  }

  QPDF& pdf() { return *pdf_; }

  // An indirect object parsed from PDF text.
  QPDFObjectHandle obj(const std::string& text) { return pdf_->makeIndirectObject(QPDFObjectHandle::parse(text)); }
  // An indirect stream with `dict` entries (PDF dictionary text).
  QPDFObjectHandle stream(const std::string& data, const std::string& dict = "<<>>") {
    auto s = QPDFObjectHandle::newStream(pdf_.get(), data);
    auto d = QPDFObjectHandle::parse(dict);
    for (auto& [k, v] : d.ditems()) s.getDict().replaceKey(k, v);
    return s;
  }
  // A DeviceN function stream for devicen(): replaces the inline dictionary by a real stream.
  QPDFObjectHandle devicen_space(const std::vector<std::string>& inks) {
    std::string prog = "{";
    for (size_t i = 1; i < inks.size(); ++i) prog += " add";
    prog += " 1 exch sub dup 0 lt { pop 0 } if }";
    std::string domain;
    std::string names;
    for (const auto& i : inks) {
      domain += "0 1 ";
      names += "/" + i + " ";
    }
    auto fn = stream(prog, "<< /FunctionType 4 /Domain [" + domain + "] /Range [0 1] >>");
    auto arr = QPDFObjectHandle::parse("[/DeviceN [" + names + "] /DeviceGray]");
    arr.appendItem(fn);
    return pdf_->makeIndirectObject(arr);
  }
  // A form XObject drawing `content`.
  QPDFObjectHandle form(const std::string& content, QPDFObjectHandle resources = QPDFObjectHandle::newNull()) {
    auto f = stream(content, "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] >>");
    if (!resources.isNull()) f.getDict().replaceKey("/Resources", resources);
    return f;
  }
  // Adds a 200 x 200 page; answers its dictionary.
  QPDFObjectHandle add_page(const std::string& content, QPDFObjectHandle resources) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
    if (!resources.isNull()) page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", stream(content));
    auto p = pdf_->makeIndirectObject(page);
    pdf_->addPage(p, false);
    return pdf_->getAllPages().back();
  }
  // Optional-content groups: `ocgs` listed, `off` switched off by default.
  void set_oc(const std::vector<QPDFObjectHandle>& ocgs, const std::vector<QPDFObjectHandle>& off,
              const std::string& base_state = "", const std::vector<QPDFObjectHandle>& on = {}) {
    auto props = QPDFObjectHandle::newDictionary();
    auto list = QPDFObjectHandle::newArray(ocgs);
    props.replaceKey("/OCGs", list);
    auto d = QPDFObjectHandle::newDictionary();
    d.replaceKey("/OFF", QPDFObjectHandle::newArray(off));
    if (!on.empty()) d.replaceKey("/ON", QPDFObjectHandle::newArray(on));
    if (!base_state.empty()) d.replaceKey("/BaseState", QPDFObjectHandle::newName(base_state));
    props.replaceKey("/D", d);
    pdf_->getRoot().replaceKey("/OCProperties", props);
  }

  std::string save() {
    QPDFWriter w(*pdf_);
    w.setOutputMemory();
    w.setCompressStreams(false);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  }

 private:
  std::unique_ptr<std::string> bytes_;
  std::unique_ptr<QPDF> pdf_;
};

// The pixels of page 0 of a PDF held in memory, at 0.5 px per point.
inline std::vector<uint8_t> render_page(const std::string& bytes, int page = 0) {
  auto doc = open_raster_document_from_memory(bytes);
  return doc->render(page, 0.5, RenderMode::View).pixels;
}

}  // namespace tollmark::preview::spot_inks::test
