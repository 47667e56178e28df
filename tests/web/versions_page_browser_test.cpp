// The Versions page in headless Chromium, in English and German: its headings, dates and numbers in
// the page's language, names where the records keep ids, and a refused send counted as no version.
#include <gtest/gtest.h>

#include "core/connection.hpp"
#include "db/records_fixture.hpp"
#include "support/headless_browser.hpp"
#include "util/text.hpp"
#include "web/webcore_fixture.hpp"

namespace tollmark::test {
namespace {

class VersionsPage : public WebcoreTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void prepare(core::App& a) override {
    create_jobs_table();
    a.settings.set("language", GetParam());
  }
  void add_job(const Json& fields) {
    Json row{{"source_path", ""}, {"original_path", ""}, {"output_path", ""}, {"preset_name", "Mugs"},
             {"category", "Mugs"}, {"resolution", "998x750"}, {"status", "ok"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    core::Connection conn(app().db.path());
    insert_json_row(conn, "jobs", row);
  }
  std::string said(const char* key) { return app().i18n.t(key, GetParam()); }
  bool german() const { return std::string(GetParam()) == "de"; }

  // The texts of the cells of column `col` in the table after `from`, in order.
  static std::vector<std::string> column(const std::string& dom, size_t from, const std::string& col) {
    std::vector<std::string> out;
    const auto end = dom.find("</table>", from);
    for (auto at = dom.find("data-col=\"" + col + "\"", from); at < end; at = dom.find("data-col=\"" + col + "\"", at + 1)) {
      const auto start = dom.find('>', at) + 1;
      out.push_back(dom.substr(start, dom.find("</td>", start) - start));
    }
    return out;
  }
};

TEST_P(VersionsPage, SpeaksThePageLanguageAndCountsNoRefusedSend) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  add_job({{"id", "mugjob000001"}, {"filename", "Mug_v1.pdf"}, {"timestamp", "2026-12-27 09:30:00"}, {"isi_path", "a.isi"}});
  add_job({{"id", "mugjob000002"}, {"filename", "Mug_v2.pdf"}, {"timestamp", "2026-12-28 10:44:45"}, {"isi_path", "b.isi"}});
  add_job({{"id", "mugjob000003"}, {"filename", "Mug_v3.pdf"}, {"timestamp", "2026-12-30 11:00:00"}, {"status", "failed"},
           {"error_message", "Invalid PDF"}});

  const auto r = dump_dom(port_, "/versions?job=mugjob000003", 8000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const std::string dom = util::replace_all(r.out, "&nbsp;", "\u00a0");
  ASSERT_NE(dom.find("data-ready=\"1\""), std::string::npos) << dom.substr(0, 2000);
  EXPECT_EQ(dom.find("data-script-errors=\""), std::string::npos) << dom.substr(0, 2000);

  // Headings in the page's language, never the records' field names.
  for (const char* key : {"versions_col_artwork", "versions_col_part", "versions_col_versions", "versions_col_rips",
                          "versions_col_version", "versions_col_file", "versions_col_first_seen", "versions_col_files"})
    EXPECT_NE(dom.find("<th>" + said(key) + "</th>"), std::string::npos) << key;
  for (const char* raw : {"family name", "job id", "first seen", ">rips<", ">files<", ">category<"})
    EXPECT_EQ(dom.find(raw), std::string::npos) << raw;

  // The job's versions: dates as the page writes them, the refused send said as refused.
  const auto detail = dom.find("id=\"versions-detail\"");
  ASSERT_NE(detail, std::string::npos) << dom;
  EXPECT_EQ(column(dom, detail, "first_seen"),
            (german() ? std::vector<std::string>{"27.12.2026, 09:30", "28.12.2026, 10:44", "30.12.2026, 11:00"}
                      : std::vector<std::string>{"Dec 27, 2026, 09:30", "Dec 28, 2026, 10:44", "Dec 30, 2026, 11:00"}));
  EXPECT_EQ(column(dom, detail, "rips"), (std::vector<std::string>{"1", "1", said("versions_refused")}));
  EXPECT_EQ(column(dom, detail, "files"), (std::vector<std::string>{"1", "1", "\u2014"}));
  EXPECT_EQ(dom.find("2026-12-28 10:44:45"), std::string::npos);

  // The list of artwork: named, not by its job id, and the refused send is no version.
  const auto list = dom.find("id=\"versions-box\"");
  ASSERT_NE(list, std::string::npos);
  EXPECT_EQ(column(dom, list, "family_name"), std::vector<std::string>{"Mug"}) << dom.substr(list, 2000);
  EXPECT_EQ(column(dom, list, "versions"), std::vector<std::string>{"2"});
  EXPECT_EQ(column(dom, list, "rips"), std::vector<std::string>{"2"});
  EXPECT_EQ(dom.substr(list).find(">mugjob0000"), std::string::npos) << dom.substr(list, 2000);
}

// Numbers past a thousand are written as the page's language writes them.
TEST_P(VersionsPage, CountsInThePageNumbers) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  {
    core::Connection conn(app().db.path());
    conn.execute("BEGIN");
    for (int n = 0; n < 1200; ++n)
      insert_json_row(conn, "jobs",
                      Json{{"id", "cap" + std::to_string(100000 + n)}, {"filename", n % 2 ? "Cap_v2.pdf" : "Cap_v1.pdf"},
                           {"timestamp", "2026-12-27 09:30:00"}, {"category", "Caps"}, {"status", "ok"},
                           {"source_path", ""}, {"original_path", ""}, {"output_path", ""}});
    conn.execute("COMMIT");
  }
  const auto r = dump_dom(port_, "/versions", 8000);
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  const auto list = r.out.find("id=\"versions-box\"");
  ASSERT_NE(list, std::string::npos) << r.out;
  EXPECT_EQ(column(r.out, list, "rips"), std::vector<std::string>{german() ? "1.200" : "1,200"}) << r.out.substr(list, 2000);
}

INSTANTIATE_TEST_SUITE_P(Languages, VersionsPage, ::testing::Values("en", "de"));

}  // namespace
}  // namespace tollmark::test
