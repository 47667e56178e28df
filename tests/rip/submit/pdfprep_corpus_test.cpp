/*
 * Runs the whole split and trim step on real PDF files from a corpus folder set at build time.
 * Each test prepares a file by name into a temporary folder, then checks the results: how many
 * there are, their names and widths, and that each output passes the upload check. Files that
 * cannot be prepared must end in the matching exception.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "rip/submit/pdf_check.hpp"
#include "rip/submit/pdf_split.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

class CorpusTest : public ::testing::Test {
 protected:
  fs::path corpus_ = TOLLMARK_CORPUS_DIR;
  test::TempDir dir_;
  std::shared_ptr<platform::FileSystem> files_ = platform::local_file_system();
  std::recursive_mutex lock_;
  SplitOptions fast_;
  void SetUp() override {
    fast_.page_pause_s = 0;
    // A fatal failure here keeps the test body from running, so a missing corpus is reported once
    // and not as a failure for each file.
    ASSERT_TRUE(fs::is_directory(corpus_)) << "no corpus at " << corpus_;
  }
  // All files are prepared under the same output name, so each gets a folder of its own; otherwise
  // the results of one would land on those of another within a test.
  std::vector<SplitResult> prepare(const std::string& name) {
    const fs::path out = dir_ / name;
    fs::create_directories(out);
    return split_and_adjust_pdf(*files_, corpus_ / name, out, "1247x900", "art__tm1234abcd.pdf", lock_, fast_);
  }
};

TEST_F(CorpusTest, OnePageFilesAreTrimmedAndStayReadable) {
  for (const char* name : {"minimal-document.pdf", "pdflatex-image.pdf", "imagemagick-CCITTFaxDecode.pdf",
                           "inline-image.pdf", "google-doc-document.pdf", "grayscale-image.pdf", "cmyk-image.pdf",
                           "annotated_pdf.pdf"}) {
    SCOPED_TRACE(name);
    const auto results = prepare(name);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(validate_pdf_file(*platform::local_file_system(), results[0].output_path).ok);
    EXPECT_GT(results[0].width_in, 0.0);
    // The width, turned into dots, must be a whole multiple of four. The small addition guards
    // against rounding: a product of 1247.9999999 would floor to 1247, remainder 3, instead of
    // 1248.
    EXPECT_EQ(std::fmod(std::floor(results[0].width_in * 1247.448 + 1e-6), 4.0), 0.0);
  }
}

TEST_F(CorpusTest, FourPageFileIsSplitWithDots) {
  const auto results = prepare("pdflatex-4-pages.pdf");
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) {
    SCOPED_TRACE(r.filename);
    EXPECT_EQ(r.page_count, 4);
    EXPECT_TRUE(validate_pdf_file(*platform::local_file_system(), r.output_path).ok);
  }
  // Page numbers in names start at 1 and go before the extension, so the result at index 3 is page
  // 4.
  EXPECT_EQ(results[3].filename, "art__tm1234abcd_pg4.pdf");
}

TEST_F(CorpusTest, TurnedPagesAndEncryptedFilesAreRefusedCleanly) {
  try {
    prepare("habibi-rotated.pdf");
    ADD_FAILURE() << "no mismatch";
  } catch (const PageDimensionMismatch& e) {
    // The full text is compared, so a change to the message's wording has to be made here too.
    // Another exception type is not caught and fails the test.
    EXPECT_EQ(std::string(e.what()),
              "Page dimension mismatch: page 1 is turned 90\u00b0 but page 2 is turned 180\u00b0. All pages must have "
              "identical artboard dimensions for multi-layer printing.");
  }
  EXPECT_THROW(prepare("libreoffice-writer-password.pdf"), pdf::PdfError);
}

}  // namespace
}  // namespace tollmark::rip
