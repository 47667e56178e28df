// CMYK images and soft masks: the Flate or JPEG choice, the objects read back with QPDF, and the
// pixels MuPDF renders from them (JPEG samples complemented back, alpha masking the image).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "designer/print_doc/images.hpp"
#include "pdf/qpdf_io.hpp"
#include "preview/rasteriser.hpp"

namespace tollmark::test {
namespace {

using designer::Pixels;

// The two limits treat equality differently: 200 of 1000 is not yet enough to try JPEG, but 600 of
// 1000 is still enough to use it.
TEST(DesignerImageChoice, TriesAndUsesJpegAtItsThresholds) {
  EXPECT_FALSE(designer::designer_tries_jpeg(200, 1000));
  EXPECT_TRUE(designer::designer_tries_jpeg(201, 1000));
  EXPECT_TRUE(designer::designer_uses_jpeg(600, 1000));
  EXPECT_FALSE(designer::designer_uses_jpeg(601, 1000));
}

// Magenta with a smooth wave and some grain in the left half, a flat cyan right half.
std::vector<uint8_t> photo(int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  // The fixed seed gives the same grain on every run and platform, as the standard defines this
  // generator's output. The choice of filter depends on how well these bytes compress, so they
  // must not vary.
  std::mt19937 random(7);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * 4];
      if (x < w / 2) {
        // The wave gives 0 to 40 and the grain up to 11 more, so the value stays in a byte. The
        // next line peaks at 230 + 11 = 241 for the same reason.
        p[0] = static_cast<uint8_t>(20 + 20 * std::sin(x * 0.1) + random() % 12);
        p[1] = static_cast<uint8_t>(200 + 30 * std::cos(y * 0.07) + random() % 12);
        p[2] = static_cast<uint8_t>(random() % 16);
        p[3] = 0;
      } else {
        p[0] = 255, p[1] = 0, p[2] = 0, p[3] = 0;
      }
    }
  return out;
}

// A 1 x 1 inch page drawing `image` into the whole page, optionally through a graphics state.
preview::Bitmap draw(QPDF& pdf, QPDFObjectHandle image, QPDFObjectHandle state = QPDFObjectHandle::newNull()) {
  auto resources = QPDFObjectHandle::parse("<< /XObject << >> /ExtGState << >> >>");
  resources.getKey("/XObject").replaceKey("/Im0", image);
  // An image fills the unit square, so this matrix stretches it over the whole 72 pt page.
  std::string content = "q 72 0 0 72 0 0 cm /Im0 Do Q";
  if (!state.isNull()) {
    resources.getKey("/ExtGState").replaceKey("/Gs0", state);
    // The order matters: a soft mask is placed by the matrix in force when gs runs, so cm must
    // come first for the mask to cover the same square as the image.
    content = "q 72 0 0 72 0 0 cm /Gs0 gs /Im0 Do Q";
  }
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 72 72] >>");
  page.replaceKey("/Resources", resources);
  page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, content));
  // The page is appended but page 0 is rendered, so each QPDF should be drawn only once.
  pdf.addPage(pdf.makeIndirectObject(page), false);
  return preview::open_raster_document_from_memory(pdf::write_pdf_to_memory(pdf))->render(0, 1.0, preview::RenderMode::Print);
}

TEST(DesignerCmykImage, FlatArtIsFlatePhotographicArtIsJpegAndBothRenderTheirInks) {
  struct Case {
    const char* name;
    std::vector<uint8_t> cmyk;
    const char* filter;
  } cases[] = {
      {"flat", std::vector<uint8_t>(static_cast<size_t>(144) * 144 * 4, 0), "/FlateDecode"},
      {"photo", photo(144, 144), "/DCTDecode"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "flat")
      for (size_t i = 1; i < c.cmyk.size(); i += 4) c.cmyk[i] = 255;  // magenta
    QPDF pdf;
    pdf.emptyPDF();
    const std::vector<uint8_t> opaque(static_cast<size_t>(144) * 144, 255);
    auto image = designer::designer_cmyk_image(pdf, {c.cmyk.data(), 144, 144, 4}, {opaque.data(), 144, 144, 1});
    auto dict = image.getDict();
    EXPECT_EQ(dict.getKey("/Filter").getName(), c.filter);
    EXPECT_EQ(dict.getKey("/ColorSpace").getName(), "/DeviceCMYK");
    EXPECT_FALSE(dict.hasKey("/SMask"));  // fully opaque
    // JPEG samples are stored complemented, and the reversed /Decode turns them back: full ink is
    // stored as 0 and decodes to 1. Flate samples are stored as they are and need no array.
    EXPECT_EQ(dict.hasKey("/Decode"), std::string(c.filter) == "/DCTDecode");
    if (dict.hasKey("/Decode")) {
      EXPECT_EQ(dict.getKey("/Decode").unparse(), "[ 1 0 1 0 1 0 1 0 ]");
    }
    auto bmp = draw(pdf, image);
    // The 144 samples are drawn on 72 pixels, so pixel 10 shows sample 20, in the magenta half of
    // both images, and pixel 60 below shows sample 120, in the photo's cyan half. The limits are
    // wide to allow for JPEG loss and colour conversion.
    const uint8_t* left = bmp.row(36) + 10 * bmp.channels;
    EXPECT_GT(left[0], 180);  // magenta: red stays, green goes
    EXPECT_LT(left[1], 110);
    if (std::string(c.name) == "photo") {
      const uint8_t* right = bmp.row(36) + 60 * bmp.channels;
      EXPECT_LT(right[0], 80);  // cyan: red goes
      EXPECT_GT(right[2], 180);
    }
  }
}

TEST(DesignerCmykImage, AlphaMasksTheImageAsItsSMaskAndAsASoftMaskState) {
  // Black ink everywhere; alpha 0 on the left half, 255 on the right; one value of 254 suffices
  // to give an /SMask.
  const int w = 8, h = 8;
  // The lambda needs no capture because w and h are constants known at compile time. Every fourth
  // byte from index 3 is the black channel.
  const std::vector<uint8_t> cmyk = [] {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 4, 0);
    for (size_t i = 3; i < v.size(); i += 4) v[i] = 255;
    return v;
  }();
  std::vector<uint8_t> alpha(static_cast<size_t>(w) * h, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w / 2; ++x) alpha[static_cast<size_t>(y) * w + x] = 0;
  {
    QPDF pdf;
    pdf.emptyPDF();
    auto image = designer::designer_cmyk_image(pdf, {cmyk.data(), w, h, 4}, {alpha.data(), w, h, 1});
    auto smask = image.getDict().getKey("/SMask");
    ASSERT_TRUE(smask.isStream());
    EXPECT_EQ(smask.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
    auto bmp = draw(pdf, image);
    // Each of the 8 samples covers 9 pixels, so pixel 10 falls in sample 1 and pixel 60 in sample
    // 6, on either side of the mask's edge at pixel 36. The ink is black in both places, so only
    // the mask can make one white.
    EXPECT_EQ(bmp.row(36)[10 * bmp.channels], 255);  // transparent half: the white page
    EXPECT_LT(bmp.row(36)[60 * bmp.channels], 60);    // opaque half: black
  }
  {
    QPDF pdf;
    pdf.emptyPDF();
    // This image carries no mask of its own, so what is hidden below is hidden by the graphics
    // state alone.
    auto image = designer::designer_cmyk_samples(pdf, {cmyk.data(), w, h, 4});
    auto state = designer::designer_soft_mask(pdf, {alpha.data(), w, h, 1});
    auto group = state.getKey("/SMask").getKey("/G");
    EXPECT_EQ(state.getKey("/SMask").getKey("/S").getName(), "/Luminosity");
    // Without /BC the backdrop defaults to black, which a luminosity mask reads as fully
    // transparent.
    EXPECT_FALSE(state.getKey("/SMask").hasKey("/BC"));
    // The mask fills the same unit square as an image, so one cm serves both.
    EXPECT_EQ(group.getDict().getKey("/BBox").unparse(), "[ 0 0 1 1 ]");
    EXPECT_FALSE(group.getDict().hasKey("/Matrix"));
    auto data = group.getStreamData(qpdf_dl_all);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()), "/Mk Do");
    auto bmp = draw(pdf, image, state);
    EXPECT_EQ(bmp.row(36)[10 * bmp.channels], 255);
    EXPECT_LT(bmp.row(36)[60 * bmp.channels], 60);
  }
  std::vector<uint8_t> almost(static_cast<size_t>(w) * h, 255);
  // A single sample just below 255 must keep the mask, so the test for opacity has to look at
  // every value and allow no tolerance.
  almost[5] = 254;
  QPDF pdf;
  pdf.emptyPDF();
  EXPECT_TRUE(designer::designer_cmyk_image(pdf, {cmyk.data(), w, h, 4}, {almost.data(), w, h, 1}).getDict().hasKey("/SMask"));
  const uint8_t one[4] = {0, 0, 0, 255};
  EXPECT_EQ(designer::designer_cmyk_samples(pdf, {one, 1, 1, 4}).getDict().getKey("/Width").getIntValue(), 1);
}

}  // namespace
}  // namespace tollmark::test
