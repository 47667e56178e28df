// The naming preview, the parts-folders listing and part discovery through HTTP, with a part
// library and HMI configuration files on a stand-in drive C.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "jobs/art_folders/jobs_http.hpp"
#include "jobs/art_folders/parts_routes.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

class PartsRoutes : public test::JobsHttpTest {
 protected:
  test::TempDir drives;
  test::TempDir beside;  // the parts folder lies beside the program folder, never inside it
  // Just a path until part() creates a folder under it.
  fs::path parts;
  void SetUp() override {
    ::setenv("QUARVEL_DRIVE_ROOT", drives.path().c_str(), 1);
    JobsHttpTest::SetUp();
    parts = beside.path() / "parts";
    app().settings.set("autoprep_parts_root", parts.string());
    start();
  }
  // The variable belongs to the whole process and would otherwise reach tests that run later,
  // pointing at a deleted directory.
  void TearDown() override { ::unsetenv("QUARVEL_DRIVE_ROOT"); }
  // With no file name the folder stays empty; otherwise the file gets one line, whose last two
  // numbers are the length and the diameter in millimetres.
  void part(const std::string& folder, const std::string& file = "", const std::string& line = "KSJ,P,0,254,80") {
    fs::create_directories(parts / folder);
    if (!file.empty()) test::write_file(parts / folder / file, line + "\n");
  }
  static std::vector<std::string> names(const Json& list, const char* key = nullptr) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(key ? e[key].get<std::string>() : e.get<std::string>());
    return out;
  }
};

TEST_F(PartsRoutes, NamingPreviewValidatesAndRendersTheNewestSubmittedJob) {
  // %20%20 decodes to two spaces, which count as an empty template.
  auto r = call("GET", "/api/naming/preview?template=%20%20");
  EXPECT_EQ(r.body, Json({{"ok", false}, {"error", "Template must be a non-empty string"}}));
  r = call("GET", "/api/naming/preview?template=%7Bbase%7D%7Bfoo%7D%7Bres%7D.isi");
  EXPECT_EQ(r.body["ok"], false);
  // rfind at position 0 is a prefix test, so the list of allowed tokens can change without
  // breaking this line.
  EXPECT_EQ(r.body["error"].get<std::string>().rfind("Unknown token {foo}. Allowed: ", 0), 0u) << r.raw;

  // No job has been inserted yet, so the preview works on built-in sample values. The upper-case
  // .ISI ending is accepted.
  r = call("GET", "/api/naming/preview?template=%7Bres%7D_%7Bbase%7D.ISI");
  ASSERT_EQ(r.body["ok"], true) << r.raw;
  EXPECT_EQ(r.body["source"], "ZivazUvidar_Ovu.zar");
  EXPECT_EQ(r.body["resolution"], "780x900");
  EXPECT_EQ(r.body["category"], "Bottle");

  // Five jobs, of which the three newest do not qualify: one has removed_at, one is adopted, one
  // has an empty resolution. That leaves New.pdf of 2 January, which beats Old.pdf of 1 January.
  insert_job({{"id", "old"}, {"timestamp", "2026-01-01 10:00:00"}, {"filename", "Old.pdf"}, {"resolution", "998x750"},
              {"category", "Mugs"}});
  insert_job({{"id", "new"}, {"timestamp", "2026-01-02 10:00:00"}, {"filename", "New.pdf"}, {"resolution", "624x600"},
              {"category", "Cups"}});
  insert_job({{"id", "gone"}, {"timestamp", "2026-01-03 10:00:00"}, {"filename", "Gone.pdf"}, {"resolution", "624x600"},
              {"category", "Cups"}, {"removed_at", "2026-01-04 10:00:00"}});
  insert_job({{"id", "found"}, {"timestamp", "2026-01-05 10:00:00"}, {"filename", "Found.isi"}, {"resolution", "624x600"},
              {"category", "Cups"}, {"adopted", 1}});
  insert_job({{"id", "bare"}, {"timestamp", "2026-01-06 10:00:00"}, {"filename", "Bare.pdf"}, {"resolution", ""},
              {"category", "Cups"}});
  const Json before = app().settings.get("isi_naming_template");
  r = call("GET", "/api/naming/preview?template=%7Bcategory%7D_%7Bres%7D_%7Bbase%7D.isi");
  EXPECT_EQ(r.body["source"], "New.pdf");
  EXPECT_EQ(r.body["name"].get<std::string>().rfind("Cups_624x600_", 0), 0u) << r.raw;
  // A preview must not store the template it was given.
  EXPECT_EQ(app().settings.get("isi_naming_template"), before);
}

TEST_F(PartsRoutes, PartsFoldersListFactsInCodeOrderAndCanSkipAssignedOnes) {
  part("alpha", "alpha.KSJ");
  part("Beta", "x.Ksj", "KSJ,B,0,101.6,50.8");
  part("P1", "P1.KSJ", "KSJ,P1,0,25.4,10");
  // P1 now holds two part files. The one named like its folder must win, so the length below is
  // 25.4 and not 999.
  test::write_file(parts / "P1" / "other.ksj", "KSJ,O,0,999,999\n");
  part("plain", "notes.txt");
  // The $ folder, the dot folder, the system folder and the loose file must all stay out of the
  // listing.
  part("$hidden", "h.KSJ");
  part(".dot", "d.KSJ");
  part("System Volume Information");
  test::write_file(parts / "loose.KSJ", "KSJ,L,0,1,1\n");

  auto r = call("GET", "/api/parts-folders");
  ASSERT_EQ(r.status, 200) << r.raw;
  // Code order puts capitals before small letters, so Beta and P1 come ahead of alpha.
  EXPECT_EQ(names(r.body["folders"], "name"), (std::vector<std::string>{"Beta", "P1", "alpha", "plain"}));
  // 101.6 mm divided by 25.4 is 4 inches.
  EXPECT_EQ(r.body["folders"][0]["height_in"], 4.0);
  EXPECT_EQ(r.body["folders"][0]["max_diameter_mm"], 50.8);
  EXPECT_EQ(r.body["folders"][1]["length_mm"], 25.4);
  // A folder without a part file is still listed, with null facts, and is what skipped_no_ksj
  // counts.
  EXPECT_TRUE(r.body["folders"][3]["height_in"].is_null());
  EXPECT_EQ(r.body["skipped_no_ksj"], 1);
  EXPECT_EQ(r.body["parts_root"], parts.string());
  EXPECT_FALSE(r.body.contains("looked_in"));
  for (const auto& f : r.body["folders"]) EXPECT_EQ(f["path"].get<std::string>().find('/'), std::string::npos);

  // The stored path is upper-cased and ends in a slash, yet it must still match Beta: assigned
  // folders are compared without regard to case or a trailing separator.
  app().settings.set("media_printer_folders", Json{{"Mugs", util::to_upper((parts / "Beta").string()) + "/"}});
  EXPECT_EQ(names(call("GET", "/api/parts-folders?unassigned=1").body["folders"], "name"),
            (std::vector<std::string>{"P1", "alpha", "plain"}));
  // "TRUE" does not switch the filter on as "1" does, so Beta is back among the four.
  EXPECT_EQ(call("GET", "/api/parts-folders?unassigned=TRUE").body["folders"].size(), 4u);

  app().settings.set("autoprep_parts_root", (beside.path() / "none").string());
  r = call("GET", "/api/parts-folders");
  EXPECT_EQ(r.body["parts_root"], "");
  EXPECT_EQ(r.body["folders"], Json::array());
  EXPECT_EQ(r.body["looked_in"][0], (beside.path() / "none").string());
  // The places looked in by themselves are the printer PC's: the page says so on this system.
  EXPECT_EQ(r.body["looked_in_printer_pc"], true);
}

TEST_F(PartsRoutes, DiscoveryListsPartFoldersAndReadsTheHmiConfiguration) {
  part("Beta", "b.KSJ");
  part("alpha", "a.ksj");
  part("plain", "notes.txt");
  part("$hidden", "h.KSJ");
  app().settings.set("machine", "osvik 360");
  // The order is the order of trying, and a path that arises twice is kept twice.
  EXPECT_EQ(hmi_app_config_candidates(app()),
            (std::vector<std::string>{"C:/Osvik/app.config", "C:/Tarnel/app.config", "C:/Osvik/app.config",
                                      "C:/Osvik360/app.config", "C:/Brenmar 360m/app.config"}));
  const fs::path c = drives.path() / "C";
  // The comma operator creates the directory before the file is written into it. The XML breaks
  // off in mid-tag, so discovery has to pass over this candidate and go on to the next.
  test::write_file((fs::create_directories(c / "Osvik"), c / "Osvik" / "app.config"), "<configuration><add key=");
  fs::create_directories(c / "Tarnel");
  // Two entries must be passed over: the first has its key in other letter case, the second has an
  // empty value. The third counts although it lies in another section, and its outer spaces are
  // trimmed.
  test::write_file(c / "Tarnel" / "app.config",
                   "<configuration><appSettings><add key=\"artworksourcepath\" value=\"X:\\\\No\"/>"
                   "<add key=\"ArtworkSourcePath\" value=\"\"/></appSettings>"
                   "<other><add key=\"ArtworkSourcePath\" value=\"  \\\\NAS\\Art  \"/></other></configuration>");
  auto r = call("GET", "/api/discover-parts");
  ASSERT_EQ(r.status, 200) << r.raw;
  // Sorted without regard to case, unlike the parts-folders listing, and a folder without a part
  // file is left out.
  EXPECT_EQ(r.body["parts"], Json::array({"alpha", "Beta"}));
  EXPECT_EQ(r.body["artwork_source_path"], "\\\\NAS\\Art");
  EXPECT_EQ(r.body["parts_root"], parts.string());

  app().settings.set("autoprep_parts_root", "");
  // With no root set and no drive C, the three fields are still present, just empty.
  fs::remove_all(c);
  r = call("GET", "/api/discover-parts");
  EXPECT_EQ(r.body, Json({{"parts", Json::array()}, {"artwork_source_path", ""}, {"parts_root", ""}}));
}

}  // namespace
}  // namespace tollmark::jobs
