// The designer presets' profiles over HTTP: which presets are offered, the records with and without
// a printer profile, the pass-through flag's refusals and its saved setting, and part presets.
#include <gtest/gtest.h>

#include "../designer_fixture.hpp"
#include "designer/colour/preset_profiles.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/icc_profiles.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// Runs the profile routes against a list of six presets, two of which the routes offer. The RIP
// folder is a member declared before the tree, so it exists when `SetUp` builds the tree in it and
// is still there when the tree goes.
class ProfileRoutesTest : public DesignerTest {
 protected:
  // The base `SetUp` comes first because `app()` is used at the end. The server is not started
  // here: each test calls `start()` itself and can still change the settings before that.
  void SetUp() override {
    DesignerTest::SetUp();
    rip_ = std::make_unique<FakeRipTree>(rip_dir_.path());
    rip_->add_preset_with_profile("Mugs", "ZondVinyl", cmyk_icc("Zond on vinyl"));
    rip_->add_preset("Plain");
    // The first two are offered: one with a list of categories, one with a single category and no
    // name. The other four each have one ground for being left out: hidden, missing, a space in
    // the id, and an id of 49 characters.
    Json presets = Json::array({
        {{"id", "mugs"}, {"name", "Mugs"}, {"folder", rip_->folder_text("Mugs")}, {"resolution", "720"},
         {"assigned_categories", {"Mug 11oz", "Mug 15oz"}}},
        {{"id", "plain"}, {"folder", rip_->folder_text("Plain")}, {"resolution", ""}, {"category", "Mug 11oz"}},
        {{"id", "hidden"}, {"name", "Hidden"}, {"hidden", true}, {"category", "Mug 11oz"}},
        {{"id", "gone"}, {"name", "Gone"}, {"missing", true}},
        {{"id", "has space"}, {"name", "Space"}},
        {{"id", std::string(49, 'x')}, {"name", "Long"}},
    });
    app().settings.set("presets", presets);
  }
  // `id` goes into the URL as given, so the caller encodes it ("has%20space"). `type` is open so
  // that valid JSON can be sent under another content type.
  JsonReply put(const std::string& id, const std::string& body, const std::string& type = "application/json") {
    return call("PUT", "/api/designer/profiles/" + id, body, {}, type);
  }
  TempDir rip_dir_;
  std::unique_ptr<FakeRipTree> rip_;
};

TEST_F(ProfileRoutesTest, ListsDesignerPresetsWithTheirProfiles) {
  start();
  auto r = call("GET", "/api/designer/profiles");
  ASSERT_EQ(r.status, 200) << r.raw;
  // The second record shows the fallbacks: the id stands in for the absent name, an empty
  // resolution is left out instead of being sent as "", and `icc` is null with the reason in
  // `note`.
  const Json expected = Json::parse(R"({"profiles":[
    {"generic":false,"icc":{"description":"Zond on vinyl","file":"ZondVinyl.Icc"},"id":"mugs","name":"Mugs",
     "pass_through":false,"resolution":"720"},
    {"generic":true,"icc":null,"id":"plain","name":"plain","note":"no_onyx","pass_through":false}]})");
  EXPECT_EQ(r.body, expected);
  // Searches the raw answer, not the parsed one, so a member or text holding "path" at any depth
  // fails the test; the profile is identified by its bare file name.
  EXPECT_EQ(r.raw.find("path"), std::string::npos);
}

TEST_F(ProfileRoutesTest, PassThroughChangesAreCheckedAndSaved) {
  // A list in place of the map reads as no flags; the first valid change replaces it.
  app().settings.set("designer_pass_through", Json::array({"mugs"}));
  start();
  struct Case {
    const char* name;
    std::string body;
    std::string type;
  } refused[] = {
      {"number", R"({"pass_through": 1})", "application/json"},
      {"string", R"({"pass_through": "true"})", "application/json"},
      {"null", R"({"pass_through": null})", "application/json"},
      {"second member", R"({"pass_through": true, "x": 1})", "application/json"},
      {"empty object", "{}", "application/json"},
      {"array", "[true]", "application/json"},
      {"no body", "", "application/json"},
      {"not sent as JSON", R"({"pass_through": true})", "text/plain"},
      {"not JSON", "{pass_through: true}", "application/json"},
  };
  // Each refusal has the same shape, even when the body is not JSON, so a client can tie the error
  // to the one field.
  for (const auto& c : refused) {
    auto r = put("mugs", c.body, c.type);
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body.value("field", ""), "pass_through") << c.name;
    EXPECT_EQ(r.body.value("code", ""), "invalid") << c.name;
  }
  // The setting still being a list proves that no refused request wrote anything, since a saved
  // change would have turned it into a map.
  EXPECT_TRUE(app().settings.get("designer_pass_through").is_array());
  // The body is valid here, so the 404 comes from the preset alone: one that exists but is not
  // offered answers just like one that does not exist.
  for (const char* id : {"hidden", "gone", "has%20space", "nothing"}) EXPECT_EQ(put(id, R"({"pass_through": true})").status, 404) << id;

  auto on = put("mugs", R"({"pass_through": true})");
  ASSERT_EQ(on.status, 200) << on.raw;
  EXPECT_EQ(on.body["pass_through"], true);
  EXPECT_EQ(on.body["id"], "mugs");
  // Read from the settings file and not from memory, which shows that the change was saved by the
  // time the answer arrived.
  EXPECT_EQ(util::parse_json(test::read_file(app().config_path()).value_or(""))["designer_pass_through"], Json({{"mugs", true}}));
  // False for a preset without an entry leaves the map as it was.
  auto off_absent = put("plain", R"({"pass_through": false})");
  EXPECT_EQ(off_absent.status, 200);
  EXPECT_EQ(app().settings.get("designer_pass_through"), Json({{"mugs", true}}));
  // Both presets match "Mug 11oz", one through its category list and one through its single
  // category. The hidden preset has the same category and stays out.
  EXPECT_EQ(designer::designer_part_presets(app(), "Mug 11oz"),
            (std::vector<Json>{{{"id", "mugs"}, {"name", "Mugs"}, {"pass_through", true}},
                               {{"id", "plain"}, {"name", "plain"}, {"pass_through", false}}}));
  EXPECT_TRUE(designer::designer_part_presets(app(), "Bottle").empty());
  EXPECT_EQ(put("mugs", R"({"pass_through": false})").body["pass_through"], false);
  // Switching off removes the entry instead of storing false, so {"mugs": true} becomes {} and the
  // map holds just the presets that are on.
  EXPECT_EQ(app().settings.get("designer_pass_through"), Json::object());
}

TEST_F(ProfileRoutesTest, AFailedSaveKeepsTheFormerFlagsAndAnswers500) {
  start();
  // This save has to work first: it creates the settings file that is replaced below and sets the
  // flag whose survival is checked.
  ASSERT_EQ(put("mugs", R"({"pass_through": true})").status, 200);
  // The settings file's place is taken by a folder, so the next save cannot rename over it.
  fs::remove(app().config_path());
  fs::create_directories(app().config_path() / "blocked");
  auto r = put("mugs", R"({"pass_through": false})");
  EXPECT_EQ(r.status, 500);
  // The value in memory stays at the last one saved. If the failed change were kept, the running
  // program would use a flag that is lost at the next start.
  EXPECT_EQ(app().settings.get("designer_pass_through"), Json({{"mugs", true}}));
  fs::remove_all(app().config_path());
}

}  // namespace
}  // namespace tollmark::test
