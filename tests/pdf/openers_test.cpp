#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "pdf/memory_open.hpp"
#include "pdf/objects.hpp"
#include "pdf/qpdf_io.hpp"
#include "support/faulty_file_system.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::pdf {
namespace {

namespace fs = std::filesystem;

enum class Kind { Opens, Damaged, Encrypted };

// The three ways a PDF is opened, each giving the document's page count.
struct Opener {
  const char* name;
  std::function<size_t(const fs::path&)> open;
};

std::vector<Opener> openers() {
  return {
      {"file",
       [](const fs::path& p) {
         QPDF doc;
         open_pdf(doc, p);
         return pages_of(doc).size();
       }},
      {"file read into memory",
       [](const fs::path& p) { return pages_of(*open_pdf_in_memory(*platform::local_file_system(), p)).size(); }},
      {"bytes",
       [](const fs::path& p) {
         const std::string bytes = test::read_text(p);
         QPDF doc;
         open_pdf_bytes(doc, bytes, p.filename().string());
         return pages_of(doc).size();
       }},
  };
}

// Every opener tells a PDF that is no PDF or needs a password as our own error, naming the file but
// never its folder.
TEST(PdfOpeners, TellQpdfErrorsAsPdfErrorsNamingTheFileAlone) {
  test::TempDir dir;
  const fs::path good = test::pages_pdf(dir / "three.pdf", 3);
  const fs::path junk = test::write_file(dir / "junk.pdf", "just some text, no PDF");
  const fs::path cut = test::write_file(dir / "cut.pdf", test::read_text(good).substr(0, 9));
  const fs::path locked = fs::path(TOLLMARK_CORPUS_DIR) / "libreoffice-writer-password.pdf";
  struct Case {
    fs::path path;
    Kind kind;
  };
  for (const auto& opener : openers()) {
    for (const auto& c : {Case{good, Kind::Opens}, Case{junk, Kind::Damaged}, Case{cut, Kind::Damaged},
                          Case{locked, Kind::Encrypted}}) {
      SCOPED_TRACE(std::string(opener.name) + ": " + c.path.filename().string());
      if (c.kind == Kind::Opens) {
        EXPECT_EQ(opener.open(c.path), 3u);
        continue;
      }
      try {
        opener.open(c.path);
        ADD_FAILURE() << "opened";
      } catch (const PdfError& e) {
        const std::string text = e.what();
        EXPECT_EQ(dynamic_cast<const PdfEncrypted*>(&e) != nullptr, c.kind == Kind::Encrypted) << text;
        EXPECT_EQ(dynamic_cast<const PdfDamaged*>(&e) != nullptr, c.kind == Kind::Damaged) << text;
        EXPECT_NE(text.find(c.path.filename().string()), std::string::npos) << text;
        EXPECT_EQ(text.find(c.path.parent_path().string()), std::string::npos) << text;
      }
    }
  }
}

// A file that is not there or cannot be read is told as such, never taken for an empty document:
// by QPDF's reader as a PdfError, by the checked reader as the read's own error.
TEST(PdfOpeners, FileThatCannotBeReadIsTold) {
  test::TempDir dir;
  QPDF doc;
  EXPECT_THROW(open_pdf(doc, dir / "missing.pdf"), PdfError);
  EXPECT_THROW(open_pdf_in_memory(*platform::local_file_system(), dir / "missing.pdf"), fs::filesystem_error);

  fs::create_directories(dir / "shut");
  const fs::path good = test::one_page_pdf(dir / "shut" / "one.pdf");
  test::FaultyFileSystem files;
  files.fail_reads_under(dir / "shut", EACCES);
  try {
    open_pdf_in_memory(files, good);
    ADD_FAILURE() << "read";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code().value(), EACCES);
  }
  files.stop_failing();
  EXPECT_EQ(pages_of(*open_pdf_in_memory(files, good)).size(), 1u);
}

}  // namespace
}  // namespace tollmark::pdf
