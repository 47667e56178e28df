// Writes small PDFs to a temporary directory, runs the proxy functions on them and reads image
// sizes back from the resulting bytes; the resampler and most of the zoom geometry are checked on
// literal numbers. Edits are saved to disk first, because build_page_proxy takes a path while
// needs_proxy takes an open document. The macro must precede the qpdf headers, which read it while
// being included.
#define POINTERHOLDER_TRANSITION 4
// The proxy page builder (which images shrink, which are left and why) and the detail-zoom
// geometry.
#include <gtest/gtest.h>

#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "preview/render/detail_geometry.hpp"
#include "preview/render/proxy_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The handle refers to the object inside the document, so a replaceKey on its dictionary changes
// the PDF itself; the edits below depend on that.
QPDFObjectHandle page_image(QPDF& pdf) {
  return QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
}

// A 600 x 800 pt page with one image placed over it; `edit` may change the document first.
fs::path image_page(const fs::path& path, int w, int h, bool soft_mask, const std::function<void(QPDF&)>& edit = {}) {
  test::PageDef p;
  test::ImageDef img;
  img.width_px = w;
  img.height_px = h;
  img.soft_mask = soft_mask;
  p.image = img;
  p.media = test::Rect{0, 0, 600, 800};
  p.content = test::draw_image("/Im0", 0, 0, 600, 800);
  test::one_page_pdf(path, p);
  if (edit) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    edit(pdf);
    // QPDF reads objects from the source file as they are needed, so writing straight onto path
    // would destroy data still to be read.
    const std::string writer_file = (path.string() + ".new");  // the writer keeps the pointer until it is done
    QPDFWriter writer(pdf, writer_file.c_str());

    writer.write();
    fs::rename(path.string() + ".new", path);
  }
  return path;
}

TEST(ProxyBuilder, ShrinksOversizedImagesAndTheirMasksOnly) {
  test::TempDir dir;
  struct Case {
    const char* name;
    int w, h;
    bool mask;
    std::function<void(QPDF&)> edit;
    // Can be true where the builder then shrinks nothing, as for the sixteen-bit image; a width of
    // 110 against the requested 100 is still false.
    bool needs;
    // The whole map is compared, so an unexpected counter fails too. 400 x 300 down to 100 x 75
    // takes 120000 pixels to 7500; a soft mask is counted as a second image and doubles the
    // numbers.
    ProxyStats stats;
    int new_w, new_h;
  } cases[] = {
      {"small", 110, 60, false, {}, false, {}, 110, 60},
      {"large", 400, 300, false, {}, true, {{"shrunk", 1}, {"pixels_before", 120000}, {"pixels_after", 7500}}, 100, 75},
      {"masked", 400, 300, true, {}, true,
       {{"shrunk", 2}, {"pixels_before", 240000}, {"pixels_after", 15000}}, 100, 75},
      {"huge declared", 400, 300, false,
       [](QPDF& pdf) {
         // Only the declared size grows, to 400 million pixels; the stream data is still that of
         // 400 x 300.
         auto d = page_image(pdf).getDict();
         d.replaceKey("/Width", QPDFObjectHandle::newInteger(20000));
         d.replaceKey("/Height", QPDFObjectHandle::newInteger(20000));
       },
       true, {{"skipped_too_large", 1}}, 20000, 20000},
      {"mask loop", 400, 300, true,
       [](QPDF& pdf) {  // the mask's own mask leads back to the image
         // The counts equal those of the plain masked case: neither image is shrunk twice, and
         // following the masks ends.
         auto img = page_image(pdf);
         img.getDict().getKey("/SMask").getDict().replaceKey("/SMask", img);
       },
       true, {{"shrunk", 2}, {"pixels_before", 240000}, {"pixels_after", 15000}}, 100, 75},
      {"sixteen bit", 400, 300, false,
       [](QPDF& pdf) { page_image(pdf).getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(16)); },
       true, {{"skipped_kind", 1}}, 400, 300},
      {"colour key", 400, 300, false,
       [](QPDF& pdf) { page_image(pdf).getDict().replaceKey("/Mask", QPDFObjectHandle::parse("[0 10]")); }, true,
       {{"skipped_filter_or_mask", 1}}, 400, 300},
  };
  for (const auto& c : cases) {
    auto path = image_page(dir / (std::string(c.name) + ".pdf"), c.w, c.h, c.mask, c.edit);
    QPDF src;
    src.processFile(path.c_str());
    EXPECT_EQ(needs_proxy(src, 0, 100), c.needs) << c.name;
    auto built = build_page_proxy(path, 0, 100);
    EXPECT_EQ(built.stats, c.stats) << c.name;
    QPDF out;
    // qpdf does not copy the buffer, so built has to outlive out.
    out.processMemoryFile("proxy", built.pdf_bytes.data(), built.pdf_bytes.size());
    auto d = page_image(out).getDict();
    EXPECT_EQ(d.getKey("/Width").getIntValue(), c.new_w) << c.name;
    EXPECT_EQ(d.getKey("/Height").getIntValue(), c.new_h) << c.name;
    if (c.mask && c.stats.count("shrunk")) {
      auto m = d.getKey("/SMask").getDict();
      EXPECT_EQ(m.getKey("/Width").getIntValue(), c.new_w) << c.name;
    }
  }
  // Reuses the file the loop left behind; it has one page, so index 3 does not exist.
  EXPECT_THROW(build_page_proxy(dir / "large.pdf", 3, 100), std::exception);
}

TEST(ProxyBuilder, BoxFilterAveragesAndRepeats) {
  const uint8_t row[] = {0, 100, 200, 255};
  // Neighbours are averaged and halves round up: (200 + 255) / 2 = 227.5 gives 228. The next call
  // reads the same bytes as two pixels of two channels, which must not mix: 0 goes with 200, 100
  // with 255.
  EXPECT_EQ(resample_box(row, 4, 1, 1, 2, 1), (std::vector<uint8_t>{50, 228}));
  EXPECT_EQ(resample_box(row, 2, 1, 2, 1, 1), (std::vector<uint8_t>{100, 178}));
  const uint8_t one[] = {7};
  EXPECT_EQ(resample_box(one, 1, 1, 1, 3, 2), (std::vector<uint8_t>(6, 7)));
}

TEST(DetailGeometry, HeightsRegionsCapsAndClamps) {
  // Accepted heights round up to a full hundred and stop at 32000; an empty h means the text is
  // refused.
  struct H {
    std::optional<std::string_view> raw;
    std::optional<int> h;
  } heights[] = {{"0", {}}, {"-5", {}}, {"abc", {}}, {"2.5", {}}, {std::nullopt, {}}, {"1", 100},
                 {"101", 200}, {" 250 ", 300}, {"31950", 32000}, {"40000", 32000}};
  for (const auto& c : heights) EXPECT_EQ(detail_height(c.raw), c.h) << c.raw.value_or("(absent)");
  // Corners move outwards to multiples of 64, so 100 to 130 becomes 64 to 192, and negative ones
  // stop at 0. A side of 1985 would grow to 2048 and is refused, while 1984 is itself a multiple.
  struct R {
    const char *x0, *y0, *x1, *y1;
    std::optional<DetailRect> r;
  } rects[] = {
      {"10", "20", "100", "90", DetailRect{0, 0, 128, 128}},     {"100", "100", "130", "130", DetailRect{64, 64, 192, 192}},
      {"64", "64", "65", "65", DetailRect{64, 64, 128, 128}},    {"-50", "-50", "10", "10", DetailRect{0, 0, 64, 64}},
      {"5", "5", "5", "9", std::nullopt},                          {"0", "0", "1984", "1984", DetailRect{0, 0, 1984, 1984}},
      {"0", "0", "1985", "1984", std::nullopt},                    {"0", "0", "x", "10", std::nullopt},
  };
  for (const auto& c : rects) EXPECT_EQ(detail_rect(c.x0, c.y0, c.x1, c.y1), c.r) << c.x0 << "," << c.x1;
  EXPECT_EQ(cap_detail(3000, {64, 128, 640, 704}, 1500), std::make_pair(1500, DetailRect{32, 64, 320, 352}));
  EXPECT_EQ(cap_detail(3000, {100, 100, 200, 200}, 1000), std::make_pair(1000, DetailRect{33, 33, 67, 67}));
  EXPECT_EQ(cap_detail(1500, {0, 0, 64, 64}, 1500).first, 1500);
  EXPECT_EQ(cap_detail(9000, {0, 0, 64, 64}, std::nullopt).first, 9000);
  EXPECT_EQ(clamp_detail_rect({0, 0, 1024, 1024}, 800, 600), (DetailRect{0, 0, 800, 600}));
  EXPECT_EQ(clamp_detail_rect({768, 0, 1024, 64}, 800, 600), (DetailRect{768, 0, 800, 64}));
  // 832 lies beyond the width of 800, so nothing remains; a rectangle partly inside is cut
  // instead, even off the 64 grid.
  EXPECT_EQ(clamp_detail_rect({832, 0, 1024, 64}, 800, 600), std::nullopt);
}

TEST(DetailGeometry, NativeHeightOfTheLargestImage) {
  test::TempDir dir;
  auto placed = image_page(dir / "placed.pdf", 1200, 1600, false);
  QPDF pdf;
  pdf.processFile(placed.c_str());
  // The image fills the page, so at the image's own resolution the page is 1600 rows high.
  EXPECT_EQ(raster_native_height(pdf, 0), 1600);
  EXPECT_EQ(raster_native_height(pdf, 4), std::nullopt);
  auto none = test::one_page_pdf(dir / "none.pdf", test::PageDef{});
  QPDF plain;
  plain.processFile(none.c_str());
  EXPECT_EQ(raster_native_height(plain, 0), std::nullopt);
  auto bad = image_page(dir / "bad.pdf", 1200, 1600, false,
                        [](QPDF& d) { page_image(d).getDict().replaceKey("/Width", QPDFObjectHandle::newName("/X")); });
  QPDF broken;
  broken.processFile(bad.c_str());
  EXPECT_EQ(raster_native_height(broken, 0), std::nullopt);
}

}  // namespace
}  // namespace tollmark::preview
