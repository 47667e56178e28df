/*
 * Checks how the vertical extent of a PDF's ink is found: small documents are built, rasterised
 * and measured, and the topmost and lowest edges over their pages come back in points, counted up
 * from the page's bottom. The fixture's tests share one path: page contents become a document, the
 * document a file in a temporary folder, and the file is measured under a lock. The row scan
 * beneath that is also tested alone on a hand-made bitmap. The expected edges lie one point
 * outside the ink and stay within the page.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "preview/rasteriser.hpp"
#include "rip/submit/content_bounds.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::rip {
namespace {

// Edges are found by bitmap row, so a measured edge may miss the exact figure by up to this much.
constexpr double PIXEL_PTS = 1.0 / RENDER_SCALE;  // one bitmap row in points

class ContentBoundsTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::recursive_mutex lock_;
  // A negative count means every page of the document; zero is passed on as it is, which the blank
  // page test relies on.
  ContentBounds bounds_of(const test::DocDef& doc, int page_count = -1) {
    const auto path = dir_ / "doc.pdf";
    test::build_pdf(doc, path);
    return find_content_bounds(path, page_count < 0 ? static_cast<int>(doc.pages.size()) : page_count, lock_);
  }
  static test::DocDef doc_of(std::vector<std::string> contents) {
    test::DocDef d;
    for (auto& c : contents) {
      test::PageDef p;
      p.content = c;
      d.pages.push_back(p);
    }
    return d;
  }
};

// The rectangles cover y 500 to 600 and y 100 to 200, so the union is 100 to 600, or 99 to 601
// with the margin. The blank page between them must not widen it to the whole page.
TEST_F(ContentBoundsTest, UnionOverPagesWithMargin) {
  const auto b = bounds_of(doc_of({test::fill_rect_gray(100, 500, 100, 100), "", test::fill_rect_gray(50, 100, 20, 100)}));
  EXPECT_NEAR(b.top_y, 601.0, PIXEL_PTS);
  EXPECT_NEAR(b.bottom_y, 99.0, PIXEL_PTS + 0.01);
}

TEST_F(ContentBoundsTest, BlankPagesGiveTheWholePage) {
  const auto b = bounds_of(doc_of({"", ""}));
  EXPECT_DOUBLE_EQ(b.top_y, 792.0);
  EXPECT_DOUBLE_EQ(b.bottom_y, 0.0);
  // With no pages to measure there is no page height to fall back on, so both edges are zero even
  // though the document has ink.
  const auto none = bounds_of(doc_of({test::fill_rect_gray(0, 0, 10, 10)}), 0);
  EXPECT_DOUBLE_EQ(none.top_y, 0.0);
  EXPECT_DOUBLE_EQ(none.bottom_y, 0.0);
}

// The margin would put the edges at 793 and -1; they are held to the page's 792 and 0.
TEST_F(ContentBoundsTest, EdgesAreClipped) {
  const auto b = bounds_of(doc_of({test::fill_rect_gray(0, 0, 612, 792)}));
  EXPECT_DOUBLE_EQ(b.top_y, 792.0);
  EXPECT_DOUBLE_EQ(b.bottom_y, 0.0);
}

TEST_F(ContentBoundsTest, MorePagesAskedThanThereAre) {
  const auto b = bounds_of(doc_of({test::fill_rect_gray(0, 300, 10, 10)}), 5);
  EXPECT_NEAR(b.top_y, 311.0, PIXEL_PTS);
}

// The first four cases hold ink that an ordinary rendering would hide or show too faintly, yet it
// must set the bounds: the rectangle from 400 to 450 gives 399 and 451. The None separation marks
// nothing, so that page is treated as blank and gives 792 and 0.
TEST_F(ContentBoundsTest, InvisibleInksAndLayersCount) {
  struct Case {
    const char* name;
    std::function<void(test::DocDef&)> make;
    bool counts;
  };
  const Case cases[] = {
      {"white spot ink",
       [](test::DocDef& d) {
         d.pages[0].spots.push_back({"/CS0", "White", {1, 1, 1}});
         d.pages[0].content = test::fill_rect_spot("/CS0", 10, 400, 50, 50);
       },
       true},
      {"layer off by default",
       [](test::DocDef& d) {
         d.layers.push_back({"Varnish", true, false});
         d.pages[0].layers = {0};
         d.pages[0].content = test::in_layer(0, test::fill_rect_gray(10, 400, 50, 50));
       },
       true},
      {"layer hidden in print",
       [](test::DocDef& d) {
         d.layers.push_back({"Primer", false, true});
         d.pages[0].layers = {0};
         d.pages[0].content = test::in_layer(0, test::fill_rect_gray(10, 400, 50, 50));
       },
       true},
      {"light grey below the threshold",
       [](test::DocDef& d) { d.pages[0].content = test::fill_rect_gray(10, 400, 50, 50, 245.0 / 255.0); },
       true},
      {"separation None",
       [](test::DocDef& d) {
         d.pages[0].spots.push_back({"/CS0", "None", {0, 0, 0}});
         d.pages[0].content = test::fill_rect_spot("/CS0", 10, 400, 50, 50);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DocDef d = doc_of({""});
    c.make(d);
    const auto b = bounds_of(d);
    if (c.counts) {
      EXPECT_NEAR(b.top_y, 451.0, PIXEL_PTS);
      EXPECT_NEAR(b.bottom_y, 399.0, PIXEL_PTS + 0.01);
    } else {
      EXPECT_DOUBLE_EQ(b.top_y, 792.0);
      EXPECT_DOUBLE_EQ(b.bottom_y, 0.0);
    }
  }
}

TEST_F(ContentBoundsTest, RotatedPagesMeasureTheShownPage) {
  test::DocDef d = doc_of({test::fill_rect_gray(0, 0, 100, 10)});
  d.pages[0].rotate = 90;  // shown 792 wide and 612 high; user x runs downwards
  const auto b = bounds_of(d);
  // The rectangle's x from 0 to 100 becomes the shown heights 612 down to 512. The margin makes
  // that 613 and 511, and the top is clipped to the shown height of 612, not to the unturned 792.
  EXPECT_NEAR(b.top_y, 613.0 > 612.0 ? 612.0 : 613.0, PIXEL_PTS);
  EXPECT_NEAR(b.bottom_y, 511.0, PIXEL_PTS + 0.01);
}

TEST(ContentRows, Thresholds) {
  preview::Bitmap b;
  b.width = 2;
  b.height = 4;
  b.pixels.assign(2 * 4 * 3, 255);
  EXPECT_FALSE(content_rows(b, CONTENT_THRESHOLD).has_value());
  // Pixels are packed three bytes each, two to a row: x 1, y 1 starts at byte (1 * 2 + 1) * 3 = 9.
  auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    uint8_t* p = b.pixels.data() + (y * 2 + x) * 3;
    p[0] = r;
    p[1] = g;
    p[2] = bl;
  };
  set(1, 1, 245, 245, 245);
  EXPECT_FALSE(content_rows(b, CONTENT_THRESHOLD).has_value());
  ASSERT_TRUE(content_rows(b, ALL_INK_THRESHOLD).has_value());
  set(0, 2, 255, 244, 255);
  // One channel at 244 is enough for a row to count, while 245 in all three was not. The stricter
  // scan therefore sees row 2 alone, and the all-ink scan sees rows 1 to 2, with both ends
  // included.
  const auto rows = content_rows(b, CONTENT_THRESHOLD);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->first, 2);
  EXPECT_EQ(rows->last, 2);
  const auto all = content_rows(b, ALL_INK_THRESHOLD);
  EXPECT_EQ(all->first, 1);
  EXPECT_EQ(all->last, 2);
}

TEST_F(ContentBoundsTest, UnreadableFiles) {
  const auto junk = test::write_file(dir_ / "junk.pdf", "%PDF-1.4 garbage");
  EXPECT_FALSE(all_ink_document(junk).has_value());
  EXPECT_THROW(find_content_bounds(junk, 1, lock_), preview::RasterError);
  // The lock was released: another thread can take it.
  std::thread t([&] {
    // The mutex is recursive, so this thread could take it again even if it were still held; only
    // another thread can tell. Trying instead of waiting turns a lock left held into a failed
    // check, not a hang.
    std::unique_lock l(lock_, std::try_to_lock);
    EXPECT_TRUE(l.owns_lock());
  });
  t.join();
}

}  // namespace
}  // namespace tollmark::rip
