/*
 * Runs the RIP token, file name and PDF header helpers over small tables of inputs and exact
 * results. The token cases come first because the name cases build on them: a job id becomes a
 * token, the token is written into a file name, and stripping takes it out again. The last test
 * writes real files to a temporary folder and has each read back through the local file system. No
 * state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <set>

#include "isi/rip_tokens.hpp"
#include "rip/submit/pdf_check.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::rip {
namespace {

// Accepts "tm" followed by exactly eight lowercase hex digits, ten characters in all. A token made
// from a job id fails this whenever its length differs, as "tm1a2b3c4d5e6" does with thirteen.
bool is_random_token(const std::string& t) {
  if (t.size() != 10 || t.rfind("tm", 0) != 0) return false;
  for (size_t i = 2; i < t.size(); ++i)
    if (!((t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f'))) return false;
  return true;
}

TEST(PdfprepTokens, TokenFromJobId) {
  EXPECT_EQ(isi::rip_token("1a2b3c4d-5e6"), "tm1a2b3c4d5e6");
  // At most twelve characters of the id are kept, in their own case: A to L stay, M to P are cut.
  EXPECT_EQ(isi::rip_token("ABCDEFGHIJKLMNOP"), "tmABCDEFGHIJKL");
  std::set<std::string> seen;
  // None of these ids has a letter or digit to build on, so a random token takes their place. The
  // empty id appears twice to show that equal ids still get different tokens, hence four distinct
  // values below.
  for (const char* id : {"", "---", "!!", ""}) {
    const std::string t = isi::rip_token(id);
    EXPECT_TRUE(is_random_token(t)) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 4u);
}

TEST(PdfprepTokens, TokenizedNames) {
  struct Case {
    const char* name;
    const char* job;
    const char* want;
  };
  // An old token is replaced whatever its case, but needs four characters after "tm": "__TMabcd"
  // goes, "__tmabc" stays as part of the name. With nothing before it, "__tm1234" counts as the
  // name itself.
  const Case cases[] = {
      {"My Art.pdf", "1a2b3c4d-5e6", "My_Art__tm1a2b3c4d5e6.pdf"},
      {"Poster.PDF", "1a2b3c4d-5e6", "Poster__tm1a2b3c4d5e6.PDF"},
      {"poster", "1a2b3c4d-5e6", "poster__tm1a2b3c4d5e6.pdf"},
      {"poster.ai", "1a2b3c4d-5e6", "poster__tm1a2b3c4d5e6.pdf"},
      {"", "1a2b3c4d-5e6", "artwork__tm1a2b3c4d5e6.pdf"},
      {"__..__", "1a2b3c4d-5e6", "artwork__tm1a2b3c4d5e6.pdf"},
      {"\xe6\x97\xa5\xe6\x9c\xac.pdf", "1a2b3c4d-5e6", "pdf__tm1a2b3c4d5e6.pdf"},
      {"CON.pdf", "1a2b3c4d-5e6", "_CON__tm1a2b3c4d5e6.pdf"},
      {"C:\\Art\\job\\logo.pdf", "1a2b3c4d-5e6", "logo__tm1a2b3c4d5e6.pdf"},
      {"art/logo.pdf", "1a2b3c4d-5e6", "logo__tm1a2b3c4d5e6.pdf"},
      {"logo__tm1a2b3c4d5e6.pdf", "1a2b3c4d-5e6", "logo__tm1a2b3c4d5e6.pdf"},
      {"logo__tm1a2b3c4d5e6.pdf", "ffff0000-111", "logo__tmffff0000111.pdf"},
      {"logo__TMabcd.pdf", "1a2b3c4d-5e6", "logo__tm1a2b3c4d5e6.pdf"},
      {"logo__tmabc.pdf", "1a2b3c4d-5e6", "logo__tmabc__tm1a2b3c4d5e6.pdf"},
      {"__tm1234.pdf", "1a2b3c4d-5e6", "tm1234__tm1a2b3c4d5e6.pdf"},
      {"r\xc3\xa9sum\xc3\xa9.pdf", "1a2b3c4d-5e6", "resume__tm1a2b3c4d5e6.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isi::tokenized_rip_filename(c.name, c.job), c.want);
  }
}

TEST(PdfprepTokens, TokenRemoval) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Stripping takes even a one-character token such as "__tmX", and keeps a page suffix like
  // "_pg2-1". Any other text after the token, "_extra" or a second extension, leaves the name
  // whole.
  const Case cases[] = {
      {"art__tm1a2b3c4d5e6.pdf", "art.pdf"},
      {"art__tm1a2b3c4d5e6_pg2.pdf", "art_pg2.pdf"},
      {"art__tm1a2b3c4d5e6_pg2-1.isi", "art_pg2-1.isi"},
      {"C:\\out\\x\\art__tm1a2b3c4d5e6.pdf", "art.pdf"},
      {"/srv/out/art__TM1A2B.pdf", "art.pdf"},
      {"art__tmabcd_extra.pdf", "art__tmabcd_extra.pdf"},
      {"art__tmabcd.tar.gz", "art__tmabcd.tar.gz"},
      {"art__tmX.pdf", "art.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isi::strip_rip_token_from_name(c.name), c.want);
  }
}

TEST(PdfprepTokens, SafeFileName) {
  EXPECT_EQ(isi::safe_file_name("My cool movie.mov"), "My_cool_movie.mov");
  EXPECT_EQ(isi::safe_file_name("../../../etc/passwd"), "etc_passwd");
  EXPECT_EQ(isi::safe_file_name("i contain cool \xc3\xbcml\xc3\xa4uts.txt"), "i_contain_cool_umlauts.txt");
  EXPECT_EQ(isi::safe_file_name("nul.txt"), "_nul.txt");
  EXPECT_EQ(isi::safe_file_name("  \t "), "");
}

// Windows keeps these names for devices whatever follows them; the table is the one of its own
// documentation: COM and LPT with a digit 0 to 9 or a superscript 1 to 3, the blanks and dots a
// name ends in dropped.
TEST(PdfprepTokens, DeviceNamesAsWindowsKeepsThem) {
  for (const char* name : {"CON", "con", "PRN", "AUX", "NUL", "NUL.", "NUL..", "nul . pdf", "LPT1 ", "COM0", "LPT0", "com9.txt",
                           "COM\u00b9", "com\u00b2.pdf", "LPT\u00b3", "LPT\u00b9 .isi"})
    EXPECT_TRUE(isi::is_reserved_device_name(name)) << name;
  for (const char* name : {"CONS", "COM", "COM10", "LPT", "COM\u00b4", "COM\u2074", "NULL", "Mugs", "CO M1", "xCOM1"})
    EXPECT_FALSE(isi::is_reserved_device_name(name)) << name;
  // The superscript is folded to a plain 1, and the result is still a device name, so it gets the
  // underscore.
  EXPECT_EQ(isi::safe_file_name("COM\u00b9.pdf"), "_COM1.pdf");
}

TEST(PdfprepCheck, FileStart) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    const char* message;
  };
  // Four bytes pass the size check, so "%PDF" fails on the header instead: the hyphen belongs to
  // it.
  const Case cases[] = {
      {"empty", "", false, "File is empty or too small to be a PDF"},
      {"three bytes", "%PD", false, "File is empty or too small to be a PDF"},
      {"no hyphen", "%PDF", false, "Invalid PDF: file does not start with %PDF header"},
      {"bom first", "\xef\xbb\xbf%PDF-1.7", false, "Invalid PDF: file does not start with %PDF header"},
      {"blank first", " %PDF-1.7", false, "Invalid PDF: file does not start with %PDF header"},
      {"good", "%PDF-1.7\nwhatever", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = test::write_file(dir / c.name, c.bytes);
    const PdfCheck r = validate_pdf_file(*platform::local_file_system(), p);
    EXPECT_EQ(r.ok, c.ok);
    if (c.message)
      EXPECT_EQ(r.message.value_or(""), c.message);
    else
      EXPECT_FALSE(r.message.has_value());
  }
  const PdfCheck missing = validate_pdf_file(*platform::local_file_system(), dir / "nope.pdf");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message.value_or("").rfind("Could not read file: ", 0), 0u);
  // A folder exists but cannot be read as a file, so it gets the same answer as a missing one.
  const PdfCheck folder = validate_pdf_file(*platform::local_file_system(), dir.path());
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.message.value_or("").rfind("Could not read file: ", 0), 0u);
}

}  // namespace
}  // namespace tollmark::rip
