// The report's thumbnails show the artwork without the printer's spot plates.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "jobs/history/report_export.hpp"
#include "prep/auto_layers.hpp"
#include "preview/rasteriser.hpp"
#include "support/pdf_builder.hpp"
#include "support/test_app.hpp"
#include "util/base64.hpp"

namespace tollmark {
namespace {

TEST(ReportThumbnails, SpotPlatesAreLeftOut) {
  test::TestApp t;
  if (!preview::rasteriser_usable()) GTEST_SKIP() << "no rasteriser";
  t.app().rasteriser_available = false;  // floods: plates that cover the whole page
  test::PageDef page;
  page.media = test::Rect{0, 0, 72, 72};
  page.content = test::fill_rect_gray(0, 0, 36, 72, 0.0);
  auto plain = test::one_page_pdf(t.base_dir() / "plain.pdf", page);
  auto plated = test::one_page_pdf(t.base_dir() / "plated.pdf", page);
  prep::AutoLayerSettings s;
  s.white_pct = 100;
  s.varnish_pct = 100;
  prep::lab_apply_auto_layers(t.app(), plated, s);
  const std::string a = jobs::thumbnail_b64(t.app(), plain), b = jobs::thumbnail_b64(t.app(), plated);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace tollmark
