/*
 * Lets a test write a print document as text, compile it and inspect the PDF that results.
 * `print_doc` and `box_fields` put the JSON together, and `CompileTest` stores tiles, masks and
 * placed PDFs under a temporary folder that the compiler reads through the document's assets. The
 * bytes from `compile` go into a `ReadBack`, which opens them with QPDF and gives access to the
 * first page. Files have to be stored before `compile` or `fault` is called with assets; without
 * assets, the compiler gets a null pointer in their place.
 */
#pragma once
// A design folder for compiles: tile layers of CMYK and alpha, masks, placed PDFs; print documents
// as text; the compiled PDF read back with QPDF.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <array>
#include <functional>
#include <sstream>
#include <memory>
#include <string>

#include "designer/compiler/compile_pdf.hpp"
#include "designer/names.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_error.hpp"
#include "prep/spot_layers.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {

// `layers` and `plates` are complete JSON values, while `extra` is pasted in right after the
// plates and so has to begin with a comma. The precision of 15 keeps a width such as 10.000001,
// which the default six digits would write as 10.
inline std::string print_doc(const std::string& layers, const std::string& plates = "{}", const std::string& extra = "",
                             double width = 10, double height = 5) {
  std::ostringstream s;
  s.precision(15);
  s << R"({"format":"quarvel-designer-print","version":3,"width_in":)" << width << R"(,"height_in":)" << height
    << R"(,"layers":)" << layers << R"(,"plates":)" << plates << extra << "}";
  return s.str();
}

// Gives bare members without braces or outer commas, to be placed inside a layer's object by the
// caller.
inline std::string box_fields(double x, double y, double w, double h) {
  std::ostringstream s;
  s << R"("x_in":)" << x << R"(,"y_in":)" << y << R"(,"width_in":)" << w << R"(,"height_in":)" << h;
  return s.str();
}

class CompileTest : public ::testing::Test {
 protected:
  // A tile layer of w x h (at most 512 a side): every pixel the CMYK given, alpha from `alpha`.
  void tile_layer(const std::string& layer, int w, int h, std::array<uint8_t, 4> cmyk,
                  const std::function<uint8_t(int, int)>& alpha) {
    // The buffer is always a full tile, five bytes a pixel: C, M, Y, K, alpha. Rows are 512 pixels
    // apart whatever `w` is, so pixel (3, 2) starts at byte (2 x 512 + 3) x 5 = 5135. What lies
    // outside w x h stays zero, that is, transparent.
    std::string raw(512 * 512 * 5, '\0');
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        char* p = raw.data() + (static_cast<size_t>(y) * 512 + x) * 5;
        for (int c = 0; c < 4; ++c) p[c] = static_cast<char>(cmyk[c]);
        p[4] = static_cast<char>(alpha(x, y));
      }
    write(layer, raw);
  }
  void mask_layer(const std::string& layer, int w, int h, const std::function<uint8_t(int, int)>& value) {
    // One byte a pixel, laid out like a tile; pixels outside w x h stay 0.
    std::string raw(512 * 512, '\0');
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) raw[static_cast<size_t>(y) * 512 + x] = static_cast<char>(value(x, y));
    write(layer, raw);
  }
  // A placed PDF under `id` (32 hex digits).
  void placed(const std::string& id, const std::filesystem::path& pdf) {
    // Puts the file where the assets look for it, with a place.json naming it. An existing copy is
    // overwritten, so a test may place another PDF under the same id.
    const auto folder = dir.path() / "originals" / id;
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(pdf, folder / "original.pdf", std::filesystem::copy_options::overwrite_existing);
    write_file(folder / "place.json", R"({"kind":"pdf","file":"original.pdf"})");
  }
  designer::DesignerDocAssets assets() { return designer::DesignerDocAssets(*platform::local_file_system(), "doc", dir.path()); }

  std::string compile(const std::string& text, bool with_assets = true,
                      std::optional<designer::DeviceDpi> dpi = std::nullopt, core::App* app = nullptr) {
    // Parsing happens inside this call, so `fault` also catches a DesignerPrintError thrown while
    // the text is being read.
    const designer::PrintValue doc = designer::parse_print_json(text);
    if (!with_assets) return designer::designer_compile_pdf(app, doc, nullptr, dpi);
    const auto a = assets();
    return designer::designer_compile_pdf(app, doc, &a, dpi);
  }
  // The field and reason of the compile's fault, or "" when it compiles.
  std::string fault(const std::string& text, bool with_assets = true) {
    // Just the compiler's own error type is turned into text. Any other exception passes through
    // and fails the test, so it cannot be mistaken for a fault with a field.
    try {
      compile(text, with_assets);
      return "";
    } catch (const designer::DesignerPrintError& e) {
      return e.field() + ": " + e.why();
    }
  }

  TempDir dir;

 private:
  // Writes the single tile "0_0", compressed with zlib, which is why a layer made here cannot
  // exceed 512 pixels a side. The layer name must be one `tile_rel` accepts, since its result is
  // dereferenced unchecked.
  void write(const std::string& layer, const std::string& raw) {
    write_file(dir.path() / *designer::tile_rel(layer, "0_0"),
               prep::zlib_compress6(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
  }
};

// A compiled PDF opened for reading.
struct ReadBack {
  // QPDF reads from the buffer it is given without copying it, so the bytes are kept in `data`,
  // which is declared before `pdf` and therefore outlives it. A temporary string may be passed in.
  explicit ReadBack(const std::string& bytes) : data(bytes) {
    pdf.processMemoryFile("compiled.pdf", data.data(), data.size());
    page = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  }
  std::string content() { return data_of(page.getKey("/Contents")); }
  QPDFObjectHandle resource(const std::string& map, const std::string& name) {
    return page.getKey("/Resources").getKey(map).getKey(name);
  }
  static std::string data_of(QPDFObjectHandle stream) {
    auto b = stream.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  }
  // Counts every image object in the file, so an image with a soft mask counts as two.
  int images() {
    int n = 0;
    for (auto o : pdf.getAllObjects())
      if (o.isStream() && o.getDict().getKey("/Subtype").isNameAndEquals("/Image")) ++n;
    return n;
  }
  std::string data;
  QPDF pdf;
  QPDFObjectHandle page;
};

}  // namespace tollmark::test
