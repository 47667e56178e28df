/*
 * Checks how names for .isi files are validated, taken apart and built, and how the source name
 * for a job's template is chosen. Most of it is tables of input and expected text run against pure
 * functions; the display name reads the settings, and the last test needs a database with one job
 * in it. The parts build on each other: a source name loses its extension and copy number, its
 * page and rip token are recognised, and the template is filled from what remains.
 */
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "isi/isi_naming.hpp"
#include "rip/ripped/isi_process.hpp"
#include "settings/settings.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace tollmark::isi {
namespace {

// The order shows where a template breaks two rules: "a/b.isi" lacks {res} and has a slash, and
// the missing {res} is reported. Empty or unclosed braces are not tokens and pass as plain text.
TEST(IsiNaming, TemplateChecksInOrder) {
  struct Case {
    const char* name;
    std::string tmpl;
    bool ok;
    std::string reason;
  } cases[] = {
      {"default", "{preset}{res}{base}.isi", true, ""},
      {"empty", "", false, "Template must be a non-empty string"},
      {"no res", "{base}.isi", false, "Template must include {res} so files don't collide across resolutions"},
      {"no res before slash", "a/b.isi", false,
       "Template must include {res} so files don't collide across resolutions"},
      {"slash", "{res}/{base}.isi", false, "Template is a filename only, no path separators"},
      {"backslash", "{res}\\{base}.isi", false, "Template is a filename only, no path separators"},
      {"extension", "{res}{base}.pdf", false, "Template must end in .isi"},
      {"upper extension", "{res}{base}.ISI", true, ""},
      {"unknown token", "{res}{name}.isi", false,
       "Unknown token {name}. Allowed: {base}, {job}, {res}, {category}, {preset}, {page}, {date}"},
      {"empty braces pass", "{res}{}x{.isi", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = validate_isi_template(c.tmpl);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.reason, c.reason);
  }
}

TEST(IsiNaming, BaseFromSource) {
  // The copy number "-3" and the part from "~" on are both removed, while the token and the page
  // stay in the base.
  EXPECT_EQ(isi_base_from_source("Mug_Front__tm1a2b3c4d_pg2~1-3.isi"), "Mug_Front__tm1a2b3c4d_pg2");
  EXPECT_EQ(isi_base_from_source("photo.ISI"), "photo");
  EXPECT_EQ(isi_base_from_source("plain.pdf"), "plain");
  // Digits after a final hyphen are read as a copy number even when they belong to the name, so
  // the month is lost here.
  EXPECT_EQ(isi_base_from_source("2024-05.isi"), "2024");
  // A leading dot does not start an extension, so the name stays whole instead of becoming empty.
  EXPECT_EQ(isi_base_from_source(".hidden"), ".hidden");
}

TEST(IsiNaming, RenderTargetNames) {
  const std::string today = util::now_local("%Y-%m-%d");
  struct Case {
    const char* name;
    std::string tmpl, source, res, category;
    std::optional<int64_t> page;
    std::string preset, expected;
  } cases[] = {
      {"default", std::string(DEFAULT_ISI_NAMING_TEMPLATE), "Mug_Front__tm1a2b3c4d_pg2.isi", "624x600", "", {}, "AB",
       "AB624x600Mug_Front_pg2.isi"},
      {"job and page given", "{job}_{page}_{res}.isi", "Mug_Front.isi", "624x600", "", 5, "",
       "Mug_Front_pg5_624x600.isi"},
      {"empty page collapses", "{job}_{page}_{res}.isi", "Mug_Front.isi", "624x600", "", {}, "",
       "Mug_Front_624x600.isi"},
      {"category and preset ascii", "{category}__{preset}--{res}.isi", "x.isi", "624x600", " B\u00e9cher #2 ", {},
       "ab cdefg", "B_cher_2_ab_cd_624x600.isi"},
      {"stem keeps non-ascii", "{base}{res}.isi", "Caf\u00e9.isi", "1", "", {}, "", "Caf\u00e91.isi"},
      {"bad template uses default", "{base}.isi", "Art__tm12345678-1.isi", "624x600", "", {}, "P",
       "P624x600Art.isi"},
      {"date", "{date}{res}.isi", "a.isi", "r", "", {}, "", today + "r.isi"},
      {"upper extension kept", "{res}{base}.ISI", "a.isi", "r", "", {}, "", "ra.ISI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the default case {base} drops the token but keeps the page: AB + 624x600 + Mug_Front_pg2.
    // In the category case the preset "ab cdefg" is cut to ab_cd, and the runs of separators
    // around it shrink to one underscore. A template without {res} is replaced by the default one.
    EXPECT_EQ(render_isi_target_name(c.tmpl, c.source, c.res, c.category, c.page, c.preset), c.expected);
  }
}

TEST(IsiNaming, CleanStem) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"space underscore space", "a _ b", "a_b"},
      {"two spaces stay", "a  b", "a  b"},
      {"en dash", "a \u2013 b", "a_b"},
      {"emoji stripped at end", "cup\U0001F600", "cup"},
      {"combining accent composes", "e\u0301t\u00e9", "\u00e9t\u00e9"},
      {"mark after digit", "1\u0301x", "1_x"},
      {"letter above BMP", "a\U00010400b", "a_b"},
      {"devanagari vowel sign", "\u0915\u093e", "\u0915\u093e"},
      {"empty", "", "artwork"},
      {"punctuation only", "._ ", "artwork"},
      {"brackets kept", "a (1) [2]", "a (1) [2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Text is composed before characters are judged: an e with a combining accent becomes one
    // letter and stays, while the same accent after a digit has no composed form and turns into an
    // underscore. A name with nothing left becomes "artwork".
    EXPECT_EQ(clean_isi_stem(c.in), c.out);
  }
  // Stems are limited to 100 characters.
  EXPECT_EQ(clean_isi_stem(std::string(150, 'x')), std::string(100, 'x'));
}

TEST(IsiNaming, SuffixPageAndToken) {
  EXPECT_EQ(strip_isi_suffix("Art-2.ISI"), "Art");
  EXPECT_EQ(strip_isi_suffix("Art.isi"), "Art");
  EXPECT_EQ(strip_isi_suffix("Art-final.isi"), "Art-final");
  // One copy number is removed per call, and it must consist of digits, so "-final" is kept.
  EXPECT_EQ(strip_isi_suffix("Art-1-2.isi"), "Art-1");
  // Removing the number would leave an empty name, so it stays.
  EXPECT_EQ(strip_isi_suffix("-1.isi"), "-1");
  EXPECT_EQ(strip_isi_suffix("Art.pdf"), "Art.pdf");
  EXPECT_EQ(page_num_from_base("X_pg12"), 12);
  EXPECT_EQ(page_num_from_base("X_PG3"), 3);
  EXPECT_EQ(page_num_from_base("X_pg007"), 7);
  // The page must stand at the very end of the base; anything after the digits makes it page 1,
  // the same as no page at all.
  EXPECT_EQ(page_num_from_base("X_pg3a"), 1);
  EXPECT_EQ(page_num_from_base("X"), 1);
  EXPECT_EQ(page_num_from_base("X_pg12_b"), 1);
  // Four hexadecimal digits after "tm" are the shortest token accepted; three are not enough.
  EXPECT_EQ(last_rip_token("A__tm12ab")->token, "tm12ab");
  EXPECT_FALSE(last_rip_token("A__tm12a"));
  // The prefix is found in either case and returned in lower case, while the digits keep the case
  // they had.
  EXPECT_EQ(last_rip_token("A__TM12AB")->token, "tm12AB");
  EXPECT_EQ(last_rip_token("A__tm1111aaaa__tm2222bbbb")->token, "tm2222bbbb");
  EXPECT_EQ(last_rip_token("A__tm1111aaaa_pg2")->token, "tm1111aaaa");
  // A token ends after twelve digits, and the remaining "cdef" is left out.
  EXPECT_EQ(last_rip_token("A__tm1234567890abcdef")->token, "tm1234567890ab");
  EXPECT_EQ(last_rip_token("Label__tm1a2b3c4d5e6_pg2")->token, "tm1a2b3c4d5e6");
}

TEST(IsiNaming, PrinterDisplayName) {
  settings::Settings s;
  EXPECT_EQ(printer_display_name(s), host_display_name());
  s.set("printer_name", "  Line 2 ");
  // A configured name is trimmed and takes the place of the host name, which is the fallback when
  // none is set.
  EXPECT_EQ(printer_display_name(s), "Line 2");
  EXPECT_EQ(host_display_name().find(".local"), std::string::npos);
}

}  // namespace
}  // namespace tollmark::isi

namespace tollmark::isi {
namespace {

TEST(IsiNaming, JobTemplateSource) {
  test::TestApp ta;
  db::init_db(ta.app());
  db::get_db(ta.app()).execute(
      "INSERT INTO jobs (id, timestamp, filename, rip_token, output_path) VALUES (?, ?, ?, ?, ?)",
      {"1a2b3c4d", "2026-01-01 00:00:00", "Mug Front.pdf", "tm1a2b3c4d", "/hot/Mug_Front__tm1a2b3c4d.pdf"});
  // The token matches the job's without regard to case, so the shortened stem MugFr is replaced by
  // the one from the prepared PDF. Everything from the token on is kept as the source spells it.
  EXPECT_EQ(rip::job_template_source(ta.app(), "1a2b3c4d", "MugFr__TM1A2B3C4D_pg2~1.isi"), "Mug_Front__TM1A2B3C4D_pg2~1.isi");
  // A foreign token, no token or no job id leaves the source name unchanged, so one job's stem is
  // not put on another file.
  EXPECT_EQ(rip::job_template_source(ta.app(), "1a2b3c4d", "Other__tm99999999-1.isi"), "Other__tm99999999-1.isi");
  EXPECT_EQ(rip::job_template_source(ta.app(), "1a2b3c4d", "NoToken-1.isi"), "NoToken-1.isi");
  EXPECT_EQ(rip::job_template_source(ta.app(), "", "MugFr__tm1a2b3c4d-1.isi"), "MugFr__tm1a2b3c4d-1.isi");
  // Without a tokenized prepared PDF the submitted name gives the stem.
  db::get_db(ta.app()).execute("UPDATE jobs SET output_path = '' WHERE id = '1a2b3c4d'");
  // The stem now comes from "Mug Front.pdf", with its space turned into an underscore.
  EXPECT_EQ(rip::job_template_source(ta.app(), "1a2b3c4d", "X__tm1a2b3c4d-1.isi"), "Mug_Front__tm1a2b3c4d-1.isi");
}

}  // namespace
}  // namespace tollmark::isi
