/*
 * Checks how a PDF is split into one trimmed file per page. The fixture builds a document, runs
 * split_and_adjust_pdf into an output folder, and the tests read the results and the page content
 * back. A document of several pages must have matching pages and gets the same set of dots on each
 * of them, while a single page is just trimmed. Bad input must throw and leave the output folder
 * empty.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "isi/printer_models.hpp"
#include "rip/submit/pdf_split.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

class SplitTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  std::shared_ptr<platform::FileSystem> files_ = platform::local_file_system();
  std::recursive_mutex lock_;
  SplitOptions fast_;
  // Built from dir_, so it has to be declared after it.
  fs::path out_ = dir_ / "out";
  void SetUp() override {
    fast_.page_pause_s = 0;
    fs::create_directories(out_);
  }
  // Writes in.pdf anew on each call, so a test can split several documents in turn.
  std::vector<SplitResult> split(const test::DocDef& doc, const std::string& base = "layers.pdf",
                                 const std::string& res = "624x600") {
    test::build_pdf(doc, dir_ / "in.pdf");
    return split_and_adjust_pdf(*files_, dir_ / "in.pdf", out_, res, base, lock_, fast_);
  }
  // Gives the text of the mismatch, or an empty string when the split went through. Other
  // exceptions are not caught.
  std::string mismatch(const test::DocDef& doc) {
    try {
      split(doc);
    } catch (const PageDimensionMismatch& e) {
      return e.what();
    }
    return "";
  }
  static test::DocDef pages(int n, test::PageDef p = {}) {
    test::DocDef d;
    for (int i = 0; i < n; ++i) d.pages.push_back(p);
    return d;
  }
};

TEST_F(SplitTest, OnePageIsTrimmedWithoutDots) {
  test::PageDef p;
  p.content = test::fill_rect_gray(10, 10, 100, 100);
  const auto results = split(pages(1, p), "logo__tm1a2b3c4d5e6.pdf");
  ASSERT_EQ(results.size(), 1u);
  const auto& r = results[0];
  EXPECT_EQ(r.filename, "logo__tm1a2b3c4d5e6.pdf");
  EXPECT_EQ(r.output_path, (out_ / "logo__tm1a2b3c4d5e6.pdf").string());
  // The index is unset for a single page, and so null in the JSON. Files from a longer document
  // count from 0.
  EXPECT_FALSE(r.split_index.has_value());
  EXPECT_EQ(r.page_count, 1);
  EXPECT_DOUBLE_EQ(r.width_in, 8.497358);
  EXPECT_DOUBLE_EQ(r.height_in, 11.0);
  EXPECT_TRUE(r.any_optimized);
  EXPECT_DOUBLE_EQ(r.adjustment_mm, 0.067);
  // The dots are drawn in this colour space, so its absence shows that a single page got none.
  EXPECT_EQ(test::page_content_text(r.output_path).find("CS_Spot2"), std::string::npos);
  const Json j = to_json(r);
  EXPECT_TRUE(j["split_index"].is_null());
  EXPECT_EQ(j["pages_info"].size(), 1u);
}

TEST_F(SplitTest, NoPagesTakesTheOnePageWay) {
  const auto results = split(test::DocDef{});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].width_in, 0.0);
  EXPECT_EQ(results[0].height_in, 0.0);
  EXPECT_FALSE(results[0].any_optimized);
  EXPECT_TRUE(results[0].pages_info.empty());
  // page_count stays 1 although there are no pages and pages_info is empty.
  EXPECT_EQ(results[0].page_count, 1);
  EXPECT_EQ(to_json(results[0])["adjustment_mm"], Json(0));
}

TEST_F(SplitTest, MismatchMessages) {
  struct Case {
    const char* name;
    std::function<void(test::DocDef&)> change;
    std::string problem;  // empty: pages match
  };
  const std::string tail = ". All pages must have identical artboard dimensions for multi-layer printing.";
  const Case cases[] = {
      {"rotation", [](test::DocDef& d) { d.pages[1].rotate = 90; },
       "page 1 is turned 0\u00b0 but page 2 is turned 90\u00b0"},
      {"media within tolerance", [](test::DocDef& d) { d.pages[1].media = test::Rect{0, 0, 612.005, 792}; }, ""},
      {"media beyond tolerance", [](test::DocDef& d) { d.pages[1].media = test::Rect{0, 0, 612.02, 792}; },
       "page 1 is 612.00 \u00d7 792.00 pt but page 2 is 612.02 \u00d7 792.00 pt"},
      {"third page media before its rotation",
       [](test::DocDef& d) {
         // Size and rotation are both wrong here but the message names the size, which fixes the
         // order of the checks.
         d.pages[2].media = test::Rect{0, 0, 500, 700};
         d.pages[2].rotate = 180;
       },
       "page 1 is 612.00 \u00d7 792.00 pt but page 3 is 500.00 \u00d7 700.00 pt"},
      {"crop box size", [](test::DocDef& d) { d.pages[1].crop = test::Rect{0, 0, 600, 792}; },
       "page 1 shows 612.00 \u00d7 792.00 pt but page 2 shows 600.00 \u00d7 792.00 pt (its crop box)"},
      {"crop box origin",
       [](test::DocDef& d) {
         // Both crop boxes measure 600 by 780, so the size check passes and the differing origin
         // is what gets reported.
         d.pages[0].crop = test::Rect{0, 0, 600, 780};
         d.pages[1].crop = test::Rect{12, 12, 612, 792};
       },
       "page 1's crop box starts at 0.00, 0.00 pt on the page but page 2's at 12.00, 12.00 pt"},
      {"reversed media matches", [](test::DocDef& d) { d.pages[1].media = test::Rect{612, 792, 0, 0}; }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::DocDef d = pages(3);
    c.change(d);
    // Cases that match leave page files behind, which would spoil the empty-folder check of a
    // later case.
    fs::remove_all(out_);
    fs::create_directories(out_);
    EXPECT_EQ(mismatch(d), c.problem.empty() ? "" : "Page dimension mismatch: " + c.problem + tail);
    if (!c.problem.empty()) {
      // The pages are compared before the first file is written.
      EXPECT_TRUE(fs::is_empty(out_));
    }
  }
}

TEST_F(SplitTest, ThreeLayersGetPageFilesWithTheSameDots) {
  test::DocDef d = pages(3);
  d.pages[0].content = test::fill_rect_gray(100, 300, 100, 100);
  // White ink counts as artwork too: the dots have to reach beyond this square although its
  // preview colour is white.
  d.pages[1].spots.push_back({"/CS0", "White", {1, 1, 1}});
  d.pages[1].content = test::fill_rect_spot("/CS0", 100, 200, 100, 100);
  const auto results = split(d);
  ASSERT_EQ(results.size(), 3u);
  std::string first_dots;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& r = results[static_cast<size_t>(i)];
    EXPECT_EQ(r.filename, "layers_pg" + std::to_string(i + 1) + ".pdf");
    EXPECT_EQ(r.output_path, (out_ / r.filename).string());
    // split_index counts from 0 while the file name counts from 1. The page number in pages_info
    // is 1 for each file, since each holds one page.
    EXPECT_EQ(r.split_index, i);
    EXPECT_EQ(r.page_count, 3);
    EXPECT_TRUE(r.any_optimized);
    EXPECT_DOUBLE_EQ(r.width_in, 8.497358);
    ASSERT_EQ(r.pages_info.size(), 1u);
    EXPECT_EQ(r.pages_info[0].page, 1);
    const std::string text = test::page_content_text(r.output_path);
    const auto at = text.find("q /CS_Spot2 cs 1 scn ");
    ASSERT_NE(at, std::string::npos);
    // Everything from the first dot to the end of the content is compared as text, so position,
    // order and number formatting must agree across the layers.
    const std::string dots = text.substr(at);
    if (i == 0) first_dots = dots;
    EXPECT_EQ(dots, first_dots);
  }
  // Top of page 1's square and bottom of page 2's white square, one point beyond each, and the
  // right-hand dots inside the trimmed width.
  EXPECT_NE(first_dots.find(" 401.0000 0.3000 0.3000 re f"), std::string::npos) << first_dots;
  // The trimmed width is 611.8098, and 608.5098 lies 3.3 points inside it. With a dot 0.3 wide,
  // the right edge is 3 points from the border.
  EXPECT_NE(first_dots.find("608.5098 "), std::string::npos) << first_dots;
}

TEST_F(SplitTest, NamesWithoutExtensionAndUntouchedWidths) {
  test::PageDef p;
  // The width is already 5300 pixels, a multiple of 4, so nothing is trimmed and the reported
  // width is the original one rounded to 6 places.
  p.media = test::Rect{0, 0, 5300 / 623.724 * 72.0 + 0.0001, 500};
  const auto results = split(pages(2, p), "layers");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].filename, "layers_pg1.pdf");
  EXPECT_FALSE(results[1].any_optimized);
  EXPECT_EQ(results[1].adjustment_mm, 0.0);
  EXPECT_DOUBLE_EQ(results[1].width_in, isi::round_half_even((5300 / 623.724 * 72.0 + 0.0001) / 72.0, 6));
}

TEST_F(SplitTest, InheritedBoxesAreResolved) {
  test::DocDef d = pages(2);
  // With no box of its own, each page depends on the parent's media box and rotation. The split
  // files must still get the right width.
  for (auto& p : d.pages) p.media.reset();
  d.parent_media = test::Rect{0, 0, 612, 792};
  d.parent_rotate = 90;
  const auto results = split(d);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_DOUBLE_EQ(results[0].width_in, 8.497358);
  // The dots follow the inherited rotation: the page is shown 792 wide.
  EXPECT_NE(test::page_content_text(results[1].output_path).find("re f Q"), std::string::npos);
}

TEST_F(SplitTest, UnknownResolutionAndUnreadableInput) {
  test::build_pdf(pages(2), dir_ / "in.pdf");
  // The input is readable here, so the unknown resolution key alone causes the error.
  EXPECT_THROW(split_and_adjust_pdf(*files_, dir_ / "in.pdf", out_, "600x600", "x.pdf", lock_, fast_), std::out_of_range);
  test::write_file(dir_ / "junk.pdf", "%PDF-1.4 junk");
  EXPECT_THROW(split_and_adjust_pdf(*files_, dir_ / "junk.pdf", out_, "624x600", "x.pdf", lock_, fast_), pdf::PdfError);
  EXPECT_TRUE(fs::is_empty(out_));
}

}  // namespace
}  // namespace tollmark::rip
