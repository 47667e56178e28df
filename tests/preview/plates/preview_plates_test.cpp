// Checks the preview copy of a PDF from which the content streams that draw spot plates are
// removed, and the test for layers that can be switched. Plate names are first tried on bare
// content strings; then whole files are built, stripped and read back with qpdf. When there is
// nothing to strip, or a step fails, the strip function returns the input path itself, so
// comparing paths tells whether a copy was made. The fixture points TMPDIR at its own folder,
// where copies left behind can be counted.
#define POINTERHOLDER_TRANSITION 4
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include <cerrno>
#include <cstdlib>

#include "preview/plates/plate_names.hpp"
#include "preview/plates/preview_plates.hpp"
#include "support/faulty_file_system.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Temporary copies go to a folder of the test's own, so that they can be counted.
class PreviewPlates : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = dir_ / "tmp";
    fs::create_directories(tmp_);
    // Copied into a string before setenv, which may invalidate the pointer getenv returned. An
    // unset variable is kept as an empty string, and TearDown then unsets it again.
    old_tmpdir_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmpdir_.c_str(), 1);
  }
  size_t copies() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(tmp_)) n += e.path().filename().string().starts_with("tmpreview_");
    return n;
  }
  test::TempDir dir_;
  fs::path tmp_;
  std::string old_tmpdir_;
};

// Returns the decoded data of each content stream of a page, counted from 0, in drawing order. A
// single stream and an array give the same kind of list, and a page without /Contents gives an
// empty one. Decoding lets compressed streams be compared as plain text.
std::vector<std::string> content_streams(const fs::path& path, int page = 0) {
  QPDF pdf;
  pdf.processFile(path.string().c_str());
  QPDFObjectHandle pg = pdf.getAllPages().at(static_cast<size_t>(page));
  auto contents = pg.getKey("/Contents");
  std::vector<std::string> out;
  if (contents.isNull()) return out;
  auto list = contents.isArray() ? contents.getArrayAsVector() : std::vector<QPDFObjectHandle>{contents};
  for (auto& s : list) {
    auto buf = s.getStreamData();
    out.emplace_back(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  }
  return out;
}

const std::string ART = test::fill_rect_gray(0, 0, 100, 100, 0.2);

TEST(PlateNames, NameTokensOnly) {
  struct Case {
    std::string content;
    bool plate;
  };
  // Some names must match whole, so /CS_Spot12 is not /CS_Spot1, while those beginning /ZD_Plate,
  // /ZD_CS_ or /ZD_OC_ may carry a suffix. A name counts only as a token of its own. In the last
  // inline image the data holds an unclosed parenthesis: were it read as the start of a string,
  // the plate name after EI would be hidden.
  const std::vector<Case> cases = {
      {"q 10 0 0 10 0 0 cm /ZOZivoV Do Q", true},
      {"/TMAutoP Do", true},
      {"/TMAutoV Do", true},
      {"q /CS_Spot1 cs 1 scn 0 0 5 5 re f Q", true},
      {"/CS_Spot2 CS", true},
      {"[/CS_Spot3]", true},
      {"/ZD_Plate_White Do", true},
      {"/ZD_CS_1 cs", true},
      {"/OC /ZD_OC_Varnish BDC EMC", true},
      {"/CS#5FSpot1 cs", true},                      // an escaped spelling is the same name
      {"<</A/ZOZivoV>> BDC", true},                    // inside a dictionary operand
      {"/CS_Spot12 cs 1 scn", false},                 // a longer customer name
      {"/ZOZivoVx Do", false},
      {"/ZD_Plat Do", false},
      {"BT (/ZOZivoV) Tj ET", false},                 // text in a string
      {"BT (a (nested \\) /CS_Spot1) b) Tj ET", false},
      {"% /ZOZivoV drawn here\n0 g", false},           // a comment
      {"<2F5A4F5A69766F56> Tj", false},               // a hex string
      {"BI /W 8 /H 1 /BPC 8 /CS /G ID /ZOZivoV EI Q", false},  // inline image data
      {"BI /W 1 /H 1 /BPC 8 /CS /G ID ( EI /ZOZivoV Do", true},  // the scan resumes after EI
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(content_names_spot_plate(c.content), c.plate) << c.content;
}

TEST_F(PreviewPlates, StripsPlateStreamsAndKeepsArtwork) {
  // One page per case: what /Contents holds before, and what the copy must hold.
  struct Case {
    std::string content;
    std::vector<std::string> more;
    std::vector<std::string> expected;
  };
  // An empty expected list means the page must equal the source page. A page that loses every
  // stream gets a single "q Q", which paints nothing, in place of its content.
  const std::vector<Case> cases = {
      {"q /ZOZivoV Do Q", {}, {"q Q"}},                                        // the one stream goes
      {ART, {"/CS_Spot1 cs 1 scn 0 0 9 9 re f", "/TMAutoP Do", "/ZD_Plate_x Do"}, {ART}},  // art alone stays
      {"/TMAutoV Do", {"/ZD_OC_1 BDC EMC"}, {"q Q"}},                         // all of them go
      {ART, {"/CS_Spot12 cs 1 scn 0 0 9 9 re f", "BT (/ZOZivoV) Tj ET"}, {}},  // untouched: customer art
      {"", {}, {}},                                                           // no /Contents: untouched
      {ART, {}, {}},                                                          // a single art stream
  };
  test::DocDef doc;
  for (const auto& c : cases) {
    test::PageDef p;
    p.content = c.content;
    p.more_contents = c.more;
    doc.pages.push_back(p);
  }
  const auto src = dir_ / "plates.pdf";
  test::build_pdf(doc, src);
  const auto before = test::read_file(src);

  const fs::path out = strip_auto_spots_for_preview(*platform::local_file_system(), src);
  // Stops here if the input came back, since the removal at the end would then delete the source.
  ASSERT_NE(out, src);
  EXPECT_EQ(out.parent_path(), tmp_);
  EXPECT_TRUE(out.filename().string().starts_with("tmpreview_"));
  EXPECT_EQ(out.extension(), ".pdf");
  EXPECT_EQ(test::read_file(src), before) << "the input is never changed";
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto want = cases[i].expected.empty() ? content_streams(src, static_cast<int>(i)) : cases[i].expected;
    EXPECT_EQ(content_streams(out, static_cast<int>(i)), want) << "page " << i;
  }
  // A page reduced to one art stream keeps it in an array; kept streams keep their compression.
  QPDF copy;
  copy.processFile(out.string().c_str());
  // Page 1 had four streams and keeps only the art; page 0 lost its only stream and holds the
  // replacement directly, not in an array.
  std::vector<QPDFObjectHandle> pages = copy.getAllPages();
  auto contents = pages[1].getKey("/Contents");
  ASSERT_TRUE(contents.isArray());
  ASSERT_EQ(contents.getArrayNItems(), 1);
  EXPECT_TRUE(contents.getArrayItem(0).getDict().getKey("/Filter").isName());
  EXPECT_TRUE(pages[0].getKey("/Contents").isStream());
  fs::remove(out);
}

TEST_F(PreviewPlates, NothingToStripOrUnreadableGivesTheInput) {
  test::PageDef p;
  p.content = ART;
  p.more_contents = {"/CS_Spot12 cs 1 scn 0 0 1 1 re f"};
  const auto clean = test::one_page_pdf(dir_ / "clean.pdf", p);
  EXPECT_EQ(strip_auto_spots_for_preview(*platform::local_file_system(), clean), clean);

  const auto junk = dir_ / "junk.pdf";
  test::write_file(junk, "not a pdf at all");
  EXPECT_EQ(strip_auto_spots_for_preview(*platform::local_file_system(), junk), junk);
  EXPECT_EQ(strip_auto_spots_for_preview(*platform::local_file_system(), dir_ / "missing.pdf"), dir_ / "missing.pdf");
  EXPECT_FALSE(pdf_has_toggleable_auto_spot_ocgs(junk));
  EXPECT_FALSE(pdf_has_toggleable_auto_spot_ocgs(dir_ / "missing.pdf"));
  EXPECT_EQ(copies(), 0u);
}

TEST_F(PreviewPlates, UnwritableTemporaryFolderGivesTheInputAndLeavesNothing) {
  test::PageDef p;
  // The page does hold a plate, so only the absent folder can prevent the copy. TearDown puts
  // TMPDIR back.
  p.content = "/ZOZivoV Do";
  const auto src = test::one_page_pdf(dir_ / "p.pdf", p);
  setenv("TMPDIR", (dir_ / "no such folder").c_str(), 1);
  EXPECT_EQ(strip_auto_spots_for_preview(*platform::local_file_system(), src), src);
  EXPECT_EQ(copies(), 0u);
}

TEST_F(PreviewPlates, CopyThatCannotBeWrittenWholeGivesTheInputAndLeavesNothing) {
  test::PageDef p;
  p.content = "/ZOZivoV Do";
  const auto src = test::one_page_pdf(dir_ / "p.pdf", p);
  // The first limit fails the write at its start, the second after a part has gone through. The
  // folder must be wholly empty, so a leftover under another name would be noticed too.
  for (const uint64_t cut : {uint64_t{0}, uint64_t{100}}) {
    SCOPED_TRACE(cut);
    test::FaultyFileSystem files;
    files.fail_writes_after(cut, ENOSPC);
    EXPECT_EQ(strip_auto_spots_for_preview(files, src), src);
    EXPECT_TRUE(fs::is_empty(tmp_)) << "neither the copy nor a part of it is left";
  }
}

TEST_F(PreviewPlates, PreviewCopyDeletesItsCopyOnEveryPath) {
  test::PageDef p;
  p.content = "/ZOZivoV Do";
  const auto src = test::one_page_pdf(dir_ / "p.pdf", p);
  // Declared outside the try block so the path outlives the copy object, which stack unwinding
  // destroys when the exception is thrown.
  fs::path seen;
  try {
    auto copy = PreviewCopy::stripped(*platform::local_file_system(), src);
    ASSERT_TRUE(copy.is_copy());
    seen = copy.path();
    ASSERT_TRUE(fs::exists(seen));
    throw std::runtime_error("render failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(fs::exists(seen));

  auto kept = PreviewCopy::stripped(*platform::local_file_system(), src);
  PreviewCopy moved = std::move(kept);
  // After release the object no longer owns the file, so the reset that follows must not delete
  // it.
  const fs::path handed = moved.release();
  moved.reset();
  EXPECT_TRUE(fs::exists(handed)) << "a released copy belongs to the caller";
  fs::remove(handed);

  auto same = PreviewCopy::stripped(*platform::local_file_system(), dir_ / "missing.pdf");
  EXPECT_FALSE(same.is_copy());
  EXPECT_EQ(same.path(), dir_ / "missing.pdf");
  // The first copy went with its object, the second was removed by hand, and the missing input
  // never produced one.
  EXPECT_EQ(copies(), 0u);
}

TEST_F(PreviewPlates, ToggleableLayers) {
  struct Case {
    std::vector<std::string> layers;
    bool toggleable;
  };
  // One known name among the layers is enough, as with Artwork and Varnish.
  const std::vector<Case> cases = {
      {{"White", "Primer", "Clear"}, true},
      {{"Artwork", "Varnish"}, true},
      {{"white"}, false},  // exact names only
      {{"Background"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    test::DocDef doc;
    doc.pages.push_back({});
    for (const auto& name : c.layers) doc.layers.push_back(test::LayerDef{name, false, false});
    const auto path = dir_ / "layers.pdf";
    test::build_pdf(doc, path);
    EXPECT_EQ(pdf_has_toggleable_auto_spot_ocgs(path), c.toggleable) << testing::PrintToString(c.layers);
  }
}

TEST_F(PreviewPlates, MalformedLayerListIsAnError) {
  // In turn: /OCGs is not an array, its entries are not dictionaries, and /OCProperties itself is
  // a number. Unlike an unreadable file, which gives false, these throw.
  const std::vector<std::string> bad = {"<< /OCGs 5 >>", "<< /OCGs [ 1 2 ] >>", "7"};
  for (const auto& props : bad) {
    QPDF pdf;
    pdf.emptyPDF();
    pdf.getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse(props));
    const auto path = dir_ / "bad.pdf";
    const std::string w_file = path.string();  // the writer keeps the pointer until it is done
    QPDFWriter w(pdf, w_file.c_str());

    w.write();
    EXPECT_THROW(pdf_has_toggleable_auto_spot_ocgs(path), PlateLayerError) << props;
  }
  QPDF empty;
  empty.emptyPDF();
  // A dictionary without /OCGs is not malformed; it just lists no layers, so the answer is false.
  empty.getRoot().replaceKey("/OCProperties", QPDFObjectHandle::parse("<< >>"));
  const auto path = dir_ / "empty.pdf";
  const std::string w_file = path.string();  // the writer keeps the pointer until it is done
  QPDFWriter w(empty, w_file.c_str());

  w.write();
  EXPECT_FALSE(pdf_has_toggleable_auto_spot_ocgs(path));
}

}  // namespace
}  // namespace tollmark::preview
