/*
 * Submits a board with one element and checks where the print file ends up: in the preset's hot
 * folder, locally when that folder cannot be reached, or nowhere when the request is refused. The
 * fixture registers presets that each meet or break a rule, and request() builds a valid body for
 * p1 in which a test replaces single fields. After a submit, the tests look at the reply, the hot
 * folder and the working folders, since a correct reply alone does not show that nothing was left
 * behind.
 */
#include "artboard_fixture.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "rip/submit/hot_folder.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/log_capture.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

class Submit : public OneElementBoard {
 protected:
  void prepare(core::App& a) override {
    hot_ = base_dir() / "rip" / "Mugs_998";
    fs::create_directories(hot_);
    db::init_db(a);
    a.settings.update([&](Json& d) {
      // Every preset except "away" points at the same existing folder, so a file sent for a preset
      // that should be refused shows up where the tests look. The folder of "away" is never
      // created, which makes it unreachable. The tests choose presets by id, so their order does
      // not matter.
      d["presets"] = Json::array({
          Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"}, {"folder", hot_.string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "hidden"}, {"name", "Old"}, {"resolution", "998x750"}, {"folder", hot_.string()}, {"hidden", true}},
          Json{{"id", "nores"}, {"name", "No res"}, {"resolution", "123x45"}, {"folder", hot_.string()}},
          Json{{"id", "away"}, {"name", "Away"}, {"resolution", "998x750"}, {"folder", (base_dir() / "no-share").string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "noname"}, {"resolution", "998x750"}, {"folder", hot_.string()}, {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "two"}, {"name", "Two parts"}, {"resolution", "998x750"}, {"folder", hot_.string()},
               {"assigned_categories", Json::array({"Mugs", "Cups"})}},
          Json{{"id", "none"}, {"name", "No part"}, {"resolution", "998x750"}, {"folder", hot_.string()}},
          Json{{"id", "gone"}, {"name", "Gone"}, {"resolution", "998x750"}, {"folder", hot_.string()}, {"missing", true}},
      });
    });
    a.service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
  }
  Json request(const Json& extra = Json::object()) { return with(OneElementBoard::request({{"preset_id", "p1"}}), extra); }
  test::JsonReply submit(const Json& body) { return post("/api/autoprep/artboard/" + board_ + "/submit", body); }
  // A folder that is missing or unreadable gives an empty list instead of an exception, and the
  // order of the names is unspecified.
  std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
    return out;
  }
  void expect_no_working_files() {
    for (const auto& f : board_files(board_)) EXPECT_EQ(f.rfind("submit_", 0), std::string::npos) << f;
    EXPECT_TRUE(names_in(base_dir() / "_temp").empty());
  }
  fs::path hot_;
};

TEST_F(Submit, SendsWithARipTokenToTheHotFolderOrLocally) {
  auto r = submit(request({{"filename", "Mug Wrap"}, {"preset_id", " p1 "}}));
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["ok"], true);
  const Json& job = r.body["job"];
  EXPECT_EQ(job["filename"], "Mug_Wrap.pdf");
  EXPECT_EQ(job["destination"], "onyx");
  const std::string token = job["rip_token"];
  // This has to hold before the token is looked for in the file name, because searching for an
  // empty token would match any name.
  ASSERT_EQ(token.rfind("tm", 0), 0u);
  auto placed = names_in(hot_);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_NE(placed[0].find(token), std::string::npos);
  expect_no_working_files();

  // A folder that cannot be reached sends locally.
  auto away = submit(request({{"preset_id", "away"}}));
  ASSERT_EQ(away.status, 200) << away.raw;
  EXPECT_EQ(away.body["job"]["destination"], "local");
  EXPECT_EQ(away.body["job"]["filename"], "autoprep_" + board_ + ".pdf");
  expect_no_working_files();
}

TEST_F(Submit, RefusalsSendNothing) {
  struct Case {
    const char* name;
    Json body;
    int status;
    std::string error;
  };
  // An empty error text means that only the status is compared. An id of the wrong type is treated
  // like no choice, not like an unknown preset. The hot folder is checked once after the loop,
  // which covers all rows.
  const Case cases[] = {
      {"no preset", request({{"preset_id", "  "}}), 400, t("err_choose_print_preset_first")},
      {"preset not text", request({{"preset_id", 5}}), 400, t("err_choose_print_preset_first")},
      {"unknown preset", request({{"preset_id", "nope"}}), 400, "Unknown preset"},
      {"no resolution", request({{"preset_id", "nores"}}), 400, "Preset 'No res' has no resolution set"},
      // A deleted (hidden) preset's folder, or a missing one's, takes nothing.
      {"deleted preset", request({{"preset_id", "hidden"}}), 400, t("err_preset_hidden_unavailable")},
      {"missing preset", request({{"preset_id", "gone"}}), 400, t("err_preset_hidden_unavailable")},
      {"empty", request({{"elements", Json::array({{{"elem_id", elem_}, {"visible", false}}})}}), 400, t("err_artboard_is_empty")},
      // A preset serving two parts or none sends to no printer folder.
      {"preset of two parts", request({{"preset_id", "two"}}), 400, t("err_no_printer_folder_for_media")},
      {"preset of no part", request({{"preset_id", "none"}}), 400, t("err_no_printer_folder_for_media")},
      {"bad width", request({{"width_in", "wide"}}), 400, ""},
      {"bad placement", request({{"elements", Json::array({{{"elem_id", elem_}, {"cx_pts", "abc"}, {"cy_pts", 1}, {"w_pts", 1}, {"h_pts", 1}}})}}), 400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = submit(c.body);
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body["error"], c.error);
    }
  }
  EXPECT_EQ(post("/api/autoprep/artboard/nosuch/submit", request()).status, 404);
  EXPECT_TRUE(names_in(hot_).empty());
  expect_no_working_files();
}

// A board may be created with sides up to 48 x 96 in, so submit must not turn a limit on raster
// size into a refusal of a board that was allowed.
TEST_F(Submit, EveryAllowedArtboardSizeIsSent) {
  // 36 x 36 in: 14400 x 14400 mask pixels at 400 dpi, above what one raster may hold.
  auto r = submit(request({{"width_in", 36}, {"height_in", 36}}));
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["ok"], true);
  EXPECT_EQ(names_in(hot_).size(), 1u);
  expect_no_working_files();
}

TEST_F(Submit, APresetWithoutANameIsSentUnderItsId) {
  auto r = submit(request({{"preset_id", "noname"}}));
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["job"]["preset_name"], "noname");
  const std::string id = r.body["job"]["id"];
  EXPECT_EQ(db::get_db(app()).scalar("SELECT preset_name FROM jobs WHERE id = ?", {id}), Json("noname"));
  EXPECT_EQ(names_in(hot_).size(), 1u);
  expect_no_working_files();
}

// The trigger makes each insert into jobs fail while reads still work, so the test can query the
// table afterwards. The row has to be reserved before the file is placed: in the other order, a
// failed insert would leave a file in the hot folder with no job that knows of it.
TEST_F(Submit, AJobRowThatCannotBeReservedPlacesNothing) {
  db::get_db(app()).exec("CREATE TRIGGER no_jobs BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
  test::LogCapture logs;
  auto r = submit(request());
  EXPECT_EQ(r.status, 503) << r.raw;
  EXPECT_EQ(r.body["error"], t("err_database_write_failed"));
  EXPECT_TRUE(logs.contains("Not sent: the job row for autoprep_" + board_ + ".pdf could not be written"));
  EXPECT_TRUE(names_in(hot_).empty());
  EXPECT_TRUE(db::get_db(app()).query("SELECT id FROM jobs").empty());
  expect_no_working_files();
}

}  // namespace
}  // namespace tollmark::prep
