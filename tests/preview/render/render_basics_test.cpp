// Checks which substrate names are accepted, which pixels a substrate picture holds and which keys
// drop_private_data removes. Everything runs in memory, the PDF included, which is built from
// parsed text. The macro must precede the qpdf headers.
#define POINTERHOLDER_TRANSITION 4
// Substrates and the removal of private PDF data.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "preview/render/private_data.hpp"
#include "preview/render/substrates.hpp"

namespace tollmark::preview {
namespace {

// Names must match exactly, in case and without spaces around them; a hex colour needs six digits,
// in either case.
TEST(Substrates, ValidationAcceptsNamesClearAndHexOnly) {
  for (const char* good : {"white", "clear", "green", "amber", "black", "#A0b1C2"})
    EXPECT_EQ(validate_substrate(good), std::string(good)) << good;
  for (const char* bad : {"White", "red", "#12345", "#1234567", "#12345g", "", "clear "})
    EXPECT_FALSE(validate_substrate(bad)) << bad;
}

TEST(Substrates, ImagesFillTheColourAndDrawClearAsACheckerboard) {
  struct Case {
    const char* substrate;
    Rgb colour;
  } cases[] = {{"amber", {122, 78, 30}}, {"#0a0B0c", {10, 11, 12}}, {"nonsense", {255, 255, 255}}, {"#zzzzzz", {255, 255, 255}}};
  for (const auto& c : cases) {
    auto img = substrate_image(c.substrate, 3, 2);
    // 3 x 2 pixels of three bytes; the last pixel starts at byte 15, so checking it shows the fill
    // reaches the end.
    ASSERT_EQ(img.size(), 18u);
    EXPECT_EQ((Rgb{img[15], img[16], img[17]}), c.colour) << c.substrate;
  }
  const int w = 30, h = 25;
  auto img = substrate_image("clear", w, h);
  auto at = [&](int x, int y) {
    const size_t i = (static_cast<size_t>(y) * w + x) * 3;
    return Rgb{img[i], img[i + 1], img[i + 2]};
  };
  // Tiles are 12 pixels wide and high, and a tile whose column and row numbers add up to an even
  // number is a CHECKER_SQUARE: (12, 0) is tile (1, 0), odd, hence ground.
  EXPECT_EQ(at(0, 0), CHECKER_SQUARE);
  EXPECT_EQ(at(11, 11), CHECKER_SQUARE);
  EXPECT_EQ(at(12, 0), CHECKER_GROUND);
  EXPECT_EQ(at(12, 12), CHECKER_SQUARE);
  EXPECT_EQ(at(0, 12), CHECKER_GROUND);
  EXPECT_EQ(at(29, 24), CHECKER_SQUARE);  // tile (2, 2), cut by the border
  EXPECT_TRUE(substrate_image("white", 0, 5).empty());
}

TEST(PrivateData, PageAndCatalogKeysAreDroppedAndTheRestStays) {
  QPDF pdf;
  pdf.emptyPDF();
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 10 10] /PieceInfo << /Illustrator 1 >> "
                                      "/Thumb 5 /Rotate 90 >>");
  QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
  pdf.getRoot().replaceKey("/PieceInfo", QPDFObjectHandle::parse("<< /A 1 >>"));
  drop_private_data(pdf);
  auto kept = QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle();
  EXPECT_FALSE(kept.hasKey("/PieceInfo"));
  EXPECT_FALSE(kept.hasKey("/Thumb"));
  // An ordinary page key has to survive the removal.
  EXPECT_TRUE(kept.hasKey("/Rotate"));
  EXPECT_FALSE(pdf.getRoot().hasKey("/PieceInfo"));
  drop_private_data(pdf);  // nothing left to drop: no failure
}

}  // namespace
}  // namespace tollmark::preview
