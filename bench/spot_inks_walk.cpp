// The ink walker on a page with 50 MB of content: finding its visible inks and hiding one of them,
// against QPDF parsing the same content stream alone, and with the chunked walk switched off (the
// whole content parsed and interpreted). Figures only.
#define POINTERHOLDER_TRANSITION 4
#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

#include "preview/spot_inks/visible_inks.hpp"
#include "preview/spot_inks/walker.hpp"

namespace {

using namespace tollmark::preview::spot_inks;

// Decimal megabytes: 50 * 1000 * 1000 = 50,000,000 bytes, the least length of the generated
// content.
constexpr size_t CONTENT_BYTES = 50u * 1000 * 1000;

// Mostly process-colour paths, with a White paint near the end and one Varnish paint every 2 MB.
std::string big_content() {
  std::string out;
  // The loop overshoots the target by less than one pass, and the White paint adds one short line,
  // so 1000 spare bytes keep the string from reallocating.
  out.reserve(CONTENT_BYTES + 1000);
  size_t next_varnish = 2000000;
  while (out.size() < CONTENT_BYTES) {
    out += "q 0.2 0.4 0.6 0.1 k 10.5 20.25 m 30 40 l 50.5 60 l h f 0 0 1 rg 1 1 5 5 re f Q\n";
    // The threshold moves by a fixed step, not from the current size, so overshoot does not add
    // up: the first Varnish paint comes just past 2,000,000 bytes, the second just past 4,000,000.
    if (out.size() > next_varnish) {
      out += "q /V cs 0.5 sc 0 0 3 3 re f Q\n";
      next_varnish += 2000000;
    }
  }
  // No `sc` follows `cs`, so this paints at a Separation space's initial tint, 1.0. Being last, it
  // is met only after all the content before it.
  out += "q /W cs 0 0 10 10 re f Q\n";
  return out;
}

std::string build_pdf() {
  QPDF pdf;
  pdf.emptyPDF();
  // The keys /W and /V must match the operands of `cs` in the content; the ink names are White and
  // Varnish. The tint function runs from gray 1 at tint 0 to gray 0 at tint 1, so Varnish at 0.5
  // gives gray 0.5.
  auto res = QPDFObjectHandle::parse(
      "<< /ColorSpace << /W [/Separation /White /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>]"
      " /V [/Separation /Varnish /DeviceGray << /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>] >> >>");
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, big_content()));
  pdf.addPage(pdf.makeIndirectObject(page), false);
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // Left uncompressed, so no run spends time inflating the content.
  w.setCompressStreams(false);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

const std::string& pdf_bytes() {
  static const std::string bytes = build_pdf();
  return bytes;
}

// QPDF reads the memory it is given without copying it, so the bytes must outlive the document;
// the static string does. Each round opens its own document, as QPDF keeps the objects it has
// resolved.
struct Opened {
  QPDF pdf;
  Opened() {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("bench.pdf", pdf_bytes().data(), pdf_bytes().size());
  }
};

// Does next to nothing for each object, so the time is QPDF's own parsing.
class CountOnly : public QPDFObjectHandle::ParserCallbacks {
 public:
  void handleObject(QPDFObjectHandle) override { ++objects; }
  void handleEOF() override {}
  size_t objects = 0;
};

class WholeParseWalker : public Walker {
 public:
  WholeParseWalker(QPDF& pdf, const std::vector<std::string>& hidden, bool rewrite) : Walker(pdf, hidden, rewrite) {
    // Set once the base is constructed and before process_page runs.
    chunked_ = false;
  }
};

void BM_QpdfParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    Opened doc;
    CountOnly cb;
    QPDFObjectHandle page = doc.pdf.getAllPages().at(0);
    page.getKey("/Contents").parseAsContents(&cb);
    benchmark::DoNotOptimize(cb.objects);
  }
}

void BM_VisibleInks(benchmark::State& state) {
  for (auto _ : state) {
    Opened doc;
    benchmark::DoNotOptimize(visible_inks_on_page(doc.pdf, 0));
  }
}

void BM_HideInks(benchmark::State& state) {
  for (auto _ : state) {
    Opened doc;
    benchmark::DoNotOptimize(hide_inks(doc.pdf, 0, {"White"}));
  }
}

void BM_VisibleInksWholeParse(benchmark::State& state) {
  for (auto _ : state) {
    Opened doc;
    WholeParseWalker w(doc.pdf, {}, false);
    QPDFObjectHandle page = doc.pdf.getAllPages().at(0);
    w.process_page(page);
    benchmark::DoNotOptimize(w.found());
  }
}

void BM_HideInksWholeParse(benchmark::State& state) {
  for (auto _ : state) {
    Opened doc;
    // The counterpart of BM_HideInks: the same ink, with rewriting on.
    WholeParseWalker w(doc.pdf, {"White"}, true);
    QPDFObjectHandle page = doc.pdf.getAllPages().at(0);
    w.process_page(page);
    benchmark::DoNotOptimize(w.stats());
  }
}

BENCHMARK(BM_QpdfParseOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VisibleInks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HideInks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VisibleInksWholeParse)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HideInksWholeParse)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
