// The agreement's version, the acceptance gate and the notices file: the readers on tables of texts,
// the routes through HTTP with files in the program folder.
#include <gtest/gtest.h>

#include "platform/file_system.hpp"
#include "settings/settings_defaults.hpp"
#include "setup/wizard/legal_texts.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

using setup::NoticeComponent;

// Each row pairs an agreement text with the version the reader must find. The word needs a blank
// after it, so "Version: 5.0" is passed over and the next line gives "6". Commas at the end of the
// number are dropped: "2.1," becomes "2.1", and ",,," leaves an empty version.
TEST(EulaVersion, FirstVersionLineCounts) {
  struct Case {
    const char* text;
    const char* version;
  } cases[] = {
      {"Agreement\nVersion 2.1, 2026-01-01\n", "2.1"},
      {"\n\n   Version 3.0\nVersion 4.0\n", "3.0"},
      {"Version: 5.0\nVersion 6\n", "6"},
      {"Version ,,,\n", ""},
      {"No version here\n", ""},
      {"\xEF\xBB\xBFVersion 7.0\n", ""},  // a byte-order mark belongs to the first line
      {"Intro\r\n\tVersion 8.2,,\r\n", "8.2"},
      {"Intro\xE2\x80\xA8Version 9.1\n", "9.1"},  // line separator
  };
  // The text is streamed on failure because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(setup::parse_eula_text(c.text).first, c.version) << c.text;
}

// A major number is the run of digits at the start, with or without the word "Version" before it:
// "12b" gives 12, while "v2" gives no value at all, which is distinct from zero.
TEST(EulaVersion, MajorNumbersDecideTheGate) {
  EXPECT_EQ(setup::eula_major("2.1"), 2);
  EXPECT_EQ(setup::eula_major("Version 3"), 3);
  EXPECT_EQ(setup::eula_major("12b"), 12);
  EXPECT_EQ(setup::eula_major(""), std::nullopt);
  EXPECT_EQ(setup::eula_major("v2"), std::nullopt);
  // Acceptance is asked for again only when the accepted major is lower than the current one: 1.4
  // against 2.0 asks, 2.0 against 2.5 does not. If either side has no major number, as with "" or
  // "draft", the gate is not needed.
  struct Case {
    const char* accepted;
    const char* current;
    bool needed;
  } cases[] = {{"1.4", "2.0", true}, {"2.0", "2.5", false}, {"3.0", "2.0", false},
               {"", "2.0", false},   {"1.0", "draft", false}};
  for (const auto& c : cases)
    EXPECT_EQ(setup::eula_needs_accept(c.accepted, c.current), c.needed) << c.accepted << " " << c.current;
}

// Twenty signs is the shortest rule accepted; the test below refuses nineteen. The notices texts
// in this file are built from it too.
const std::string RULE(20, '=');

// Blanks around a rule are ignored, but a different character inside it spoils it, whatever the
// length.
TEST(Notices, RuleLines) {
  EXPECT_FALSE(setup::is_notice_rule(std::string(19, '=')));
  EXPECT_TRUE(setup::is_notice_rule("  " + RULE + " \t"));
  EXPECT_FALSE(setup::is_notice_rule("==========-=========="));
}

// Joins the lines with a newline after each, the last included, so an empty entry stands for a
// blank line.
std::vector<NoticeComponent> notices(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return setup::parse_third_party_notices_text(text);
}

TEST(Notices, HeadersAndBodies) {
  // A header is a rule, a name line, a "License:" line, an optional address and a closing rule;
  // the body runs to the next header. Text before the first header belongs to no component. The
  // last word of the name line becomes the version only if it looks like one, so "Big Library"
  // stays whole and "2.0" alone leaves the name empty.
  auto c = notices({"Preamble", RULE, "libfoo 1.2.3", "License: MIT", "https://foo.example", RULE, "", "Body one", "",
                    "Body two", "", RULE, "Big Library", "License:", RULE, "", "", RULE, "2.0", "License: BSD", RULE,
                    "Not a header", "License: X", RULE});
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].name, "libfoo");
  EXPECT_EQ(c[0].version, "1.2.3");
  EXPECT_EQ(c[0].license, "MIT");
  EXPECT_EQ(c[0].url, "https://foo.example");
  // Blank lines around a body are trimmed, the one between its paragraphs stays.
  EXPECT_EQ(c[0].text, "Body one\n\nBody two");
  EXPECT_EQ(c[1].name, "Big Library");
  EXPECT_EQ(c[1].version, "");
  EXPECT_EQ(c[1].license, "");
  EXPECT_EQ(c[1].text, "");
  EXPECT_EQ(c[2].name, "");
  EXPECT_EQ(c[2].version, "2.0");
  // A header written straight after a closing rule has no opening rule of its own: it is body text.
  EXPECT_EQ(c[2].text, "Not a header\nLicense: X\n" + RULE);
}

TEST(Notices, IncompleteHeadersAreSkipped) {
  EXPECT_TRUE(notices({RULE, "libfoo", " License: MIT", RULE}).empty()) << "blank before License:";
  // After the address only a closing rule completes the header.
  EXPECT_TRUE(notices({RULE, "libfoo", "License: MIT", "http://x", "not a rule"}).empty());
  EXPECT_TRUE(notices({"text", RULE, "libfoo"}).empty()) << "a rule in the last two lines opens nothing";
  // After a failed opening rule the scan goes on from the next line.
  auto c = notices({RULE, RULE, "libbar 3", "License: ISC", RULE, "text"});
  // The first rule fails because "libbar 3" stands where its "License:" line should be; the second
  // rule then opens a complete header.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].name, "libbar");
  EXPECT_EQ(c[0].text, "text");
}

TEST(Notices, ShippedFileListsTheLinkedLibraries) {
  // Read from the source tree, not from a test's temporary folder, so this checks the real file.
  auto c = setup::parse_third_party_notices(*platform::local_file_system(), std::filesystem::path(TOLLMARK_SOURCE_DIR) / "frontend" / "THIRD-PARTY-NOTICES");
  std::set<std::string> names;
  for (const auto& n : c) {
    EXPECT_FALSE(n.license.empty()) << n.name;
    EXPECT_FALSE(n.version.empty()) << n.name;
    names.insert(n.name);
  }
  // Names are compared exactly, so renaming an entry in the notices means changing it here too.
  // Further components in the file are allowed.
  for (const char* lib : {"cpp-httplib", "nlohmann/json", "SQLite", "QPDF", "MuPDF", "libvips", "Little CMS", "pugixml",
                          "PCRE2", "ICU", "OpenSSL", "libqrencode", "libzip", "spdlog", "CLI11", "zlib", "Boost"})
    EXPECT_TRUE(names.count(lib)) << lib;
  // The shipped agreement needs a readable version, since the accept route answers 400 without
  // one.
  EXPECT_FALSE(setup::parse_eula(*platform::local_file_system(), std::filesystem::path(TOLLMARK_SOURCE_DIR) / "frontend" / "EULA.txt").first.empty());
}

class LegalRoutes : public ::testing::Test {
 protected:
  // The defaults go in first, because replacing the settings later would discard values set on top
  // of them.
  void SetUp() override {
    t_.app().settings.replace(settings::default_config());
    t_.app().settings.set("onyx_root", "C:\\RIP");
    web::load_translations(t_.app());
  }
  // For routes that answer 200 with JSON. A wrong status is recorded but does not stop the helper,
  // so the body is parsed regardless.
  Json get(const std::string& path) {
    auto r = t_.client()->Get(path);
    EXPECT_EQ(r->status, 200);
    return Json::parse(r->body);
  }
  TestApp t_;
};

TEST_F(LegalRoutes, AgreementReadAndAccepted) {
  write_file(t_.base_dir() / "EULA.txt", "Terms\r\nVersion 2.0, 2026\r\n");
  // Major 1 against the file's major 2 makes the gate needed until the accept request below.
  t_.app().settings.set("eula_accepted_version", "1.4");
  ASSERT_GT(t_.start(), 0);
  // The file's CRLF line ends come back as plain newlines.
  EXPECT_EQ(get("/api/legal/eula"), (Json{{"version", "2.0"}, {"text", "Terms\nVersion 2.0, 2026\n"}}));
  EXPECT_TRUE(setup::eula_gate_needed(t_.app()));

  auto r = t_.client()->Post("/api/legal/accept", "", "application/json");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body), (Json{{"ok", true}, {"version", "2.0"}}));
  // Reads the saved file, not the settings in memory, to prove the acceptance reached the disk.
  Json cfg = Json::parse(read_text(t_.base_dir() / "tollmark_config.json"));
  EXPECT_EQ(cfg["eula_accepted_version"], "2.0");
  // The first ten characters of the ISO time are the date, year to day.
  EXPECT_EQ(cfg["eula_accepted_at"], util::now_utc_iso().substr(0, 10));
  EXPECT_FALSE(setup::eula_gate_needed(t_.app()));
}

TEST_F(LegalRoutes, AgreementWithoutVersionCannotBeAccepted) {
  // The lone comma is stripped, so the version line is found but yields an empty version.
  write_file(t_.base_dir() / "EULA.txt", "Terms\nVersion ,\n");
  ASSERT_GT(t_.start(), 0);
  auto r = t_.client()->Post("/api/legal/accept", "", "application/json");
  ASSERT_EQ(r->status, 400);
  EXPECT_EQ(Json::parse(r->body),
            (Json{{"error", "The licence agreement file is missing or has no version."}, {"code", "eula_missing"}}));
  // A refused acceptance must leave the setting at its empty default.
  EXPECT_EQ(t_.app().settings.get_text("eula_accepted_version"), "");
}

TEST_F(LegalRoutes, NoticesServedInFileOrder) {
  // The first component has no address and the second no version or body; absent parts are served
  // as empty strings, not left out.
  write_file(t_.base_dir() / "THIRD-PARTY-NOTICES", RULE + "\nliba 1.0\nLicense: MIT\n" + RULE + "\nA text\n" + RULE +
                                                       "\nlibb\nLicense: BSD\nhttps://b.example\n" + RULE + "\n");
  ASSERT_GT(t_.start(), 0);
  Json n = get("/api/legal/third-party");
  EXPECT_EQ(n["count"], 2);
  EXPECT_EQ(n["components"][0],
            (Json{{"name", "liba"}, {"version", "1.0"}, {"license", "MIT"}, {"url", ""}, {"text", "A text"}}));
  EXPECT_EQ(n["components"][1]["url"], "https://b.example");
}

// The Notices page the agreement names lists the outside software with its licence, in the page's
// language, the file's texts escaped; the shipped file fills it.
TEST_F(LegalRoutes, NoticesPageListsEachComponentWithItsLicence) {
  // Markup sits in both a body and a name, so each place the page prints file text is checked for
  // escaping.
  write_file(t_.base_dir() / "THIRD-PARTY-NOTICES", RULE + "\nliba 1.0\nLicense: MIT\nhttps://a.example\n" + RULE +
                                                       "\nA <b>text</b>\n" + RULE + "\nlib<i>b 2\nLicense: BSD\n" + RULE + "\n");
  ASSERT_GT(t_.start(), 0);
  auto r = t_.client()->Get("/notices");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
  const std::string& page = r->body;
  EXPECT_NE(page.find("<tr><td>liba</td><td>1.0</td><td>MIT</td><td><a href=\"https://a.example\""), std::string::npos) << page;
  EXPECT_NE(page.find("<td>lib&lt;i&gt;b</td><td>2</td><td>BSD</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("<pre>A &lt;b&gt;text&lt;/b&gt;</pre>"), std::string::npos) << page;
  EXPECT_NE(page.find(t_.app().i18n.t("notices_heading", "en")), std::string::npos);
  EXPECT_NE(page.find("id=\"tm-nav\""), std::string::npos);
  EXPECT_NE(page.find("window.__i18nPayload"), std::string::npos);

  // Language and file change while the server runs, so the second request must pick up both
  // without a restart.
  t_.app().settings.set("language", "de");
  std::filesystem::remove(t_.base_dir() / "THIRD-PARTY-NOTICES");
  r = t_.client()->Get("/notices");
  ASSERT_EQ(r->status, 200);
  EXPECT_NE(r->body.find(t_.app().i18n.t("notices_heading", "de")), std::string::npos) << r->body;
  // With the program folder's file gone, the page falls back to the shipped notices. The row
  // repeats that file's Boost entry and must change along with it.
  EXPECT_NE(r->body.find("<tr><td>Boost</td><td>1.81.0</td><td>BSL-1.0</td>"), std::string::npos) << r->body;
}

}  // namespace
}  // namespace tollmark::test
