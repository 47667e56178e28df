/*
 * Runs the finalize route over HTTP against a temporary app with its own database, presets and hot
 * folder. The tests either lay down a working set directly or build one through upload, configure
 * and trap, then post a finalize body and look at three things: the reply, the files in the output
 * folders and the job. Refused requests are checked for what they leave behind as well as for
 * their status.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/app.hpp"
#include "core/i18n.hpp"
#include "db/schema.hpp"
#include "prep/finalize_route.hpp"
#include "prep/prepare_steps.hpp"
#include "prep/working_set.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::prep {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The error_code overloads keep iteration from throwing, so a folder that does not exist gives an
// empty list. Tests can therefore ask about folders that the code under test may never have
// created.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  return out;
}

// Each test gets a new TestApp and so its own folders and settings. The hot folder is shared by
// nearly all presets, so one look at it shows whether any of them received a file.
class PrepareFinalize : public ::testing::Test {
 protected:
  void SetUp() override {
    hot = t_.base_dir() / "rip" / "Mugs_998";
    fs::create_directories(hot);
    db::init_db(app());
    app().shipped_build = false;
    app().settings.update([&](Json& d) {
      d["onyx_root"] = (t_.base_dir() / "rip").string();
      d["dev_features"] = Json::array({"prepress"});
      // The presets differ from p1 in the one or two points a test needs: hidden, another
      // resolution, a folder that does not exist, no name, two categories, or none. Adding a
      // category to "none" or dropping one from "two" would take away the ambiguous cases that
      // must be refused.
      d["presets"] = Json::array({
          Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "hidden"}, {"name", "Old"}, {"resolution", "998x750"}, {"folder", hot.string()}, {"hidden", true}},
          Json{{"id", "nores"}, {"name", "No res"}, {"resolution", "123x45"}, {"folder", hot.string()}},
          Json{{"id", "away"}, {"name", "Away"}, {"resolution", "998x750"},
               {"folder", (t_.base_dir() / "no-such-share").string()}, {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "noname"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "two"}, {"name", "Two parts"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs", "Cups"})}},
          Json{{"id", "none"}, {"name", "No part"}, {"resolution", "998x750"}, {"folder", hot.string()}},
      });
    });
    app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    t_.start();
    // Tests that call place() write stage files without an upload having run, so the working
    // directory has to exist beforehand.
    fs::create_directories(t_.base_dir() / PREPARE_TEMP_DIR);
  }
  core::App& app() { return t_.app(); }
  std::string t(const char* key) { return app().i18n.t(key, "en"); }
  // 288 by 144 points is 4 by 2 inches, the same size as the artboard place() asks for, so the
  // artwork fits at 100 percent without a margin.
  fs::path art_pdf() {
    test::PageDef page;
    page.media = test::Rect{0, 0, 288, 144};
    page.content = test::fill_rect_gray(10, 10, 100, 100);
    return test::one_page_pdf(t_.base_dir() / "art.pdf", page);
  }
  // A working set whose artboard is placed and layered, as configure and trap leave it.
  void place(const std::string& id) {
    // The final stage is a plain copy of the placed one. No layers are rendered, which lets the
    // tests built on this helper run without a rasteriser.
    prepare_place_artwork(app().files(), art_pdf(), stage_path(app(), id, PLACED_SUFFIX), 4, 2, 100, 0, 0, "pdf");
    fs::copy_file(stage_path(app(), id, PLACED_SUFFIX), stage_path(app(), id, FINAL_SUFFIX),
                  fs::copy_options::overwrite_existing);
  }
  test::JsonReply step(const char* route, const Json& body) {
    return test::call_json(t_, "POST", std::string("/api/prepare/") + route, body.dump(),
                           {{"Content-Type", "application/json"}});
  }
  test::JsonReply finalize(const Json& body) {
    return test::call_json(t_, "POST", "/api/prepare/finalize", body.dump(), {{"Content-Type", "application/json"}});
  }
  test::TestApp t_;
  fs::path hot;
};

TEST_F(PrepareFinalize, ChecksComeInOrderAndWriteNothing) {
  const std::string id = "abcdef123456";
  struct Case {
    Json body;
    int status;
    const char* key;
  };
  // No working set exists yet, so the last case ends in 404. The hidden preset must still answer
  // 400 at this point, which shows that the preset is judged before the files are looked for; in
  // the same way the bad id is reported before anything else.
  std::vector<Case> cases = {
      {Json{{"temp_id", "BAD"}, {"preset_id", "p1"}}, 400, "err_invalid_temp_id"},
      {Json{{"temp_id", id}, {"preset_id", "nope"}}, 404, "error_unknown_preset"},
      {Json{{"temp_id", id}, {"preset_id", "hidden"}}, 400, "err_preset_hidden_unavailable"},
      {Json{{"temp_id", id}, {"preset_id", "p1"}}, 404, "err_no_prepared_file_found"},
  };
  for (const auto& c : cases) {
    auto r = finalize(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump();
    EXPECT_EQ(r.body["error"], t(c.key));
  }
  // With the files in place, the refusals from here on can come only from the preset or the
  // category.
  place(id);
  auto r = finalize(Json{{"temp_id", id}, {"preset_id", "nores"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], t("err_preset_no_resolution_set"));
  // No part asked for, and the preset serving two parts or none: the send would reach no printer
  // folder, so nothing is sent (nor kept in the library).
  for (const char* preset : {"two", "none"}) {
    // A category of one space counts as none asked for, so the preset's own list has to decide,
    // and it can do so only when it holds exactly one entry.
    auto no_part = finalize(Json{{"temp_id", id}, {"preset_id", preset}, {"media_category", " "}});
    EXPECT_EQ(no_part.status, 400) << preset << no_part.raw;
    EXPECT_EQ(no_part.body["code"], "no_folder") << preset;
    EXPECT_EQ(no_part.body["error"], t("err_no_printer_folder_for_media")) << preset;
  }
  // These checks must stay ahead of the successful send below, which does put a file in the hot
  // folder and a row in the table.
  EXPECT_TRUE(names_in(hot).empty());
  EXPECT_FALSE(fs::exists(t_.base_dir() / "ProcessedPDFs" / "Library"));
  EXPECT_EQ(db::get_db(app()).scalar("SELECT COUNT(*) FROM jobs"), Json(0));
  // The part asked for decides.
  auto asked = finalize(Json{{"temp_id", id}, {"preset_id", "two"}, {"media_category", "Cups"}});
  ASSERT_EQ(asked.status, 200) << asked.raw;
  EXPECT_EQ(asked.body["job"]["category"], "Cups");
}

TEST_F(PrepareFinalize, SendsTheArtboardToTheHotFolderOrTheLocalFolder) {
  const std::string id = "abcdef123456";
  place(id);
  auto r = finalize(Json{{"temp_id", id}, {"preset_id", "p1"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["ok"], true);
  const Json& job = r.body["job"];
  EXPECT_EQ(job["filename"], "prepared.pdf");
  EXPECT_EQ(job["destination"], "onyx");
  EXPECT_EQ(job["category"], "Mugs");
  EXPECT_EQ(job["page_count"], 1);
  const std::string token = job["rip_token"];
  auto published = names_in(hot);
  ASSERT_EQ(published.size(), 1u);
  // The job's token is part of the published file name, which ties the file in the folder to its
  // row.
  EXPECT_NE(published[0].find(token), std::string::npos);
  EXPECT_TRUE(names_in(t_.base_dir() / "_temp").empty());
  EXPECT_TRUE(fs::exists(stage_path(app(), id, PLACED_SUFFIX)));  // the working set stays

  // The folder of this preset does not exist, so the send still succeeds but goes to the local
  // folder. It also reuses the working set of the first send, which is why that set must survive
  // finalizing.
  auto again = finalize(Json{{"temp_id", id}, {"preset_id", "away"}, {"filename", "Logo final (2)"}});
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.body["job"]["destination"], "local");
  // The space and both brackets each become one underscore, so " (" gives two in a row, and the
  // missing extension is added.
  EXPECT_EQ(again.body["job"]["filename"], "Logo_final__2_.pdf");
  EXPECT_NE(again.body["job"]["id"], job["id"]);
  const std::string token2 = again.body["job"]["rip_token"];
  auto local = names_in(t_.base_dir() / rip::LOCAL_PROCESSED_DIR);
  EXPECT_TRUE(std::any_of(local.begin(), local.end(), [&](const std::string& n) { return n.find(token2) != std::string::npos; }));
}

TEST_F(PrepareFinalize, AJobRowThatCannotBeWrittenSendsNothing) {
  const std::string id = "abcdef123456";
  place(id);
  // The preset without a name has a folder and a single category, so it passes the earlier checks
  // and fails only when the job is recorded. By then neither the hot folder nor the temporary one
  // may hold a file.
  auto r = finalize(Json{{"temp_id", id}, {"preset_id", "noname"}});
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body["error"], t("err_database_write_failed"));
  EXPECT_TRUE(names_in(hot).empty());
  EXPECT_TRUE(names_in(t_.base_dir() / "_temp").empty());
}

// Only the artboard of the settings asked for last, with its layers, is ever sent: a configure or a
// trap that fails, or a placed artboard without its layers, leaves finalize refusing with 409.
TEST_F(PrepareFinalize, SendsOnlyTheLayersOfTheSettingsAskedForLast) {
  if (!app().rasteriser_available) GTEST_SKIP() << "no rasteriser";
  auto up = test::post_multipart(t_, "/api/prepare/upload", {{"file", "art.pdf", *test::read_file(art_pdf())}});
  ASSERT_EQ(up.status, 200) << up.raw;
  const std::string id = up.body["temp_id"];
  const Json send{{"temp_id", id}, {"preset_id", "p1"}};
  // Sends the same body each time and also wants the hot folder empty, so it can be used only
  // before the first successful send.
  auto refused = [&](const char* what) {
    SCOPED_TRACE(what);
    auto r = finalize(send);
    EXPECT_EQ(r.status, 409) << r.raw;
    EXPECT_EQ(r.body.value("error", ""), t("err_make_layers_first"));
    EXPECT_TRUE(names_in(hot).empty());
  };
  refused("uploaded only");
  ASSERT_EQ(step("configure", Json{{"temp_id", id}}).status, 200);
  refused("placed, no layers yet");
  ASSERT_EQ(step("trap", Json{{"temp_id", id}, {"render_dpi", 72}}).status, 200);
  // The trap before this left a complete, sendable set. A failed configure has to invalidate it,
  // or finalize would send the artboard of the earlier settings. The trap that follows answers
  // 400, so the old placement is gone too.
  EXPECT_EQ(step("configure", Json{{"temp_id", id}, {"artboard_w_in", 0.001}}).status, 500);
  refused("configure failed after a trap");
  EXPECT_EQ(step("trap", Json{{"temp_id", id}}).status, 400);  // nothing placed to trap
  // An artboard of 200 by 200 inches can be placed, but its layers are refused with 422. That
  // leaves a new placement without layers, which finalize must not send.
  ASSERT_EQ(step("configure", Json{{"temp_id", id}, {"artboard_w_in", 200}, {"artboard_h_in", 200}}).status, 200);
  EXPECT_EQ(step("trap", Json{{"temp_id", id}}).status, 422);
  refused("trap failed");
  // Going through both steps again with a workable size must be enough to recover; no new upload
  // is needed.
  ASSERT_EQ(step("configure", Json{{"temp_id", id}, {"artboard_w_in", 4}, {"artboard_h_in", 2}}).status, 200);
  ASSERT_EQ(step("trap", Json{{"temp_id", id}, {"render_dpi", 72}}).status, 200);
  auto sent = finalize(send);
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_EQ(names_in(hot).size(), 1u);
  EXPECT_EQ(finalize(Json{{"temp_id", "0123456789ab"}, {"preset_id", "p1"}}).status, 404);  // no working set
}

TEST_F(PrepareFinalize, WronglyTypedFieldsAnswer400AndSendNothing) {
  const std::string id = "abcdef123456";
  place(id);
  struct Case {
    Json body;
    int status;
    const char* key;
    Json values;
  };
  // The values fill the placeholders of the expected message. A preset_id of the wrong type gives
  // the same text as an unknown one but status 400, whereas an unknown string gives 404. The long
  // name has 304 characters against a limit of 200.
  const std::vector<Case> cases = {
      {Json::array({id}), 400, "err_request_body_not_object", Json::object()},
      {Json{{"temp_id", id}, {"preset_id", "p1"}, {"filename", 5}}, 400, "err_invalid_field", Json{{"field", "filename"}}},
      {Json{{"temp_id", id}, {"preset_id", "p1"}, {"filename", nullptr}}, 400, "err_invalid_field",
       Json{{"field", "filename"}}},
      {Json{{"temp_id", id}, {"preset_id", "p1"}, {"media_category", Json::array({"Mugs"})}}, 400, "err_invalid_field",
       Json{{"field", "media_category"}}},
      {Json{{"temp_id", id}, {"preset_id", "p1"}, {"category", 3}}, 400, "err_invalid_field", Json{{"field", "category"}}},
      {Json{{"temp_id", id}, {"preset_id", "p1"}, {"filename", std::string(300, 'n') + ".pdf"}}, 422,
       "err_file_name_too_long", Json{{"max", 200}}},
      {Json{{"temp_id", 123456789}, {"preset_id", "p1"}}, 400, "err_invalid_temp_id", Json::object()},
      {Json{{"temp_id", id}, {"preset_id", Json::object()}}, 400, "error_unknown_preset", Json::object()},
  };
  for (const auto& c : cases) {
    auto r = finalize(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << " " << r.raw;
    EXPECT_EQ(r.body.value("error", ""), core::fill(t(c.key), c.values)) << c.body.dump();
    // Each value must also be a field of the reply itself, so a client can read the field name or
    // the limit without parsing the message.
    for (auto it = c.values.begin(); it != c.values.end(); ++it) EXPECT_EQ(r.body[it.key()], it.value());
  }
  EXPECT_TRUE(names_in(hot).empty());
  EXPECT_TRUE(names_in(t_.base_dir() / "_temp").empty());
  // An empty part of any kind falls back to the older field.
  auto sent = finalize(Json{{"temp_id", id}, {"preset_id", "p1"}, {"media_category", nullptr}, {"category", " Mugs "}});
  ASSERT_EQ(sent.status, 200) << sent.raw;
  EXPECT_EQ(sent.body["job"]["category"], "Mugs");
}

// The extension is recognised whatever its case and kept as written, so "Art.PDF" gains no second
// one. An empty name becomes the bare extension.
TEST(PrepareFinalizeNames, SafeNamesEndInPdf) {
  EXPECT_EQ(finalize_file_name("Logo final (2).pdf"), "Logo_final__2_.pdf");
  EXPECT_EQ(finalize_file_name("Art.PDF"), "Art.PDF");
  EXPECT_EQ(finalize_file_name("art"), "art.pdf");
  EXPECT_EQ(finalize_file_name(""), ".pdf");
}

}  // namespace
}  // namespace tollmark::prep
