// Recipe files: reading, which recipe applies, snapshots and the recipe routes.
#include <gtest/gtest.h>

#include <vector>

#include "hmi/recipe_location.hpp"
#include "hmi/recipe_reader.hpp"
#include "hmi/recipe_snapshots.hpp"
#include "print_log_fixture.hpp"
#include "support/log_capture.hpp"

namespace tollmark::hmi {
namespace {

// An empty use_default leaves the UsePartDefault element out altogether instead of writing a blank
// one, and extra lands inside PrinterSettings. The padded TRUE, the blank print mode, 1e2 and abc
// are fixed cases that ValuesAndKinds checks, so changing them breaks it. Two files built with the
// same gap hold equal values whatever use_default says, which the route tests depend on.
std::string recipe_xml(const std::string& use_default, const std::string& gap, const std::string& extra = "") {
  return "<?xml version='1.0'?><PrintRecipe>" +
         (use_default.empty() ? std::string() : "<UsePartDefault>" + use_default + "</UsePartDefault>") +
         "<PrinterSettings><PrintClearGlass> TRUE </PrintClearGlass><PrintGap>" + gap +
         "</PrintGap><RecipePrintMode>   </RecipePrintMode>" + extra + "</PrinterSettings>"
         "<CureLampSettings><UVLevelPin1>1e2</UVLevelPin1><UVLevelPin2>abc</UVLevelPin2></CureLampSettings></PrintRecipe>";
}

TEST(RecipeReader, ValuesAndKinds) {
  test::TempDir dir;
  const auto path = test::write_file(dir / "a.xml", recipe_xml("false", "2.5"));
  const auto r = read_hmi_recipe(*platform::local_file_system(), path.string());
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["use_part_default"], false);
  const Json& v = (*r)["values"];
  // The file sets five settings, yet fifteen keys come back: a setting that is absent stays in the
  // result as null, as final_lamp shows below.
  EXPECT_EQ(v.size(), 15u);
  EXPECT_EQ(v["clear_glass_cure"], true);
  EXPECT_EQ(v["print_gap"], 2.5);
  // Exponents are read, so 1e2 gives 100. Text that is no number, such as abc, gives null for that
  // one key and does not fail the file.
  EXPECT_EQ(v["pin1"], 100.0);
  EXPECT_TRUE(v["pin2"].is_null());
  EXPECT_TRUE(v["recipe_print_mode"].is_null());
  EXPECT_TRUE(v["final_lamp"].is_null());

  // A setting outside its section is found where it stands.
  test::write_file(dir / "b.xml", "<PrintRecipe><CureLampSettings><PrintGap>7</PrintGap></CureLampSettings></PrintRecipe>");
  EXPECT_EQ((*read_hmi_recipe(*platform::local_file_system(), (dir / "b.xml").string()))["values"]["print_gap"], 7.0);
  // A missing UsePartDefault is null, which stays distinct from an explicit false.
  EXPECT_TRUE((*read_hmi_recipe(*platform::local_file_system(), (dir / "b.xml").string()))["use_part_default"].is_null());

  // Each text goes through both parsers on its own, so one text may suit both: "0" is the flag
  // false and the number 0.0, while "2" is a number but no flag. An unfinished exponent, "1e", is
  // refused whole and not read as 1.
  const struct {
    const char* text;
    Json flag;
    Json num;
  } kinds[] = {{" TRUE ", true, nullptr}, {"0", false, 0.0},   {"yes", nullptr, nullptr}, {"2", nullptr, 2.0},
               {"12.5", nullptr, 12.5},   {".5", nullptr, 0.5}, {"", nullptr, nullptr},   {"1e", nullptr, nullptr}};
  for (const auto& k : kinds) {
    const auto b = recipe_bool(std::string(k.text));
    // An empty optional becomes JSON null here, so one comparison covers both the parsed and the
    // refused cases.
    EXPECT_EQ(b ? Json(*b) : Json(nullptr), k.flag) << k.text;
    const auto n = recipe_num(std::string(k.text));
    EXPECT_EQ(n ? Json(*n) : Json(nullptr), k.num) << k.text;
  }
}

TEST(RecipeReader, MissingForeignAndBrokenFiles) {
  test::TempDir dir;
  test::LogCapture logs;
  std::vector<double> waits;
  // Passed in place of a real wait, this notes the seconds asked for and returns at once, so the
  // retries cost the test no time.
  const RetryWait record = [&](double s) { waits.push_back(s); };
  EXPECT_FALSE(read_hmi_recipe(*platform::local_file_system(), (dir / "none" / "x.xml").string(), record));
  test::write_file(dir / "other.xml", "<Settings/>");
  // This file is well-formed XML with another root element, so reading it again could not help and
  // no wait is asked for.
  EXPECT_FALSE(read_hmi_recipe(*platform::local_file_system(), (dir / "other.xml").string(), record));
  EXPECT_TRUE(waits.empty());  // a missing or foreign file is answered at once
  test::write_file(dir / "broken.xml", "<PrintRecipe>");
  EXPECT_FALSE(read_hmi_recipe(*platform::local_file_system(), (dir / "broken.xml").string(), record));
  // Four reads have three waits between them. The vectors compare doubles exactly: a wait worked
  // out as 0.1 * 3 would be 0.30000000000000004 and would not match 0.3.
  EXPECT_EQ(waits, (std::vector<double>{0.1, 0.2, 0.3}));
  // The count of one shows that the failure is logged once for the whole call, not once per read.
  EXPECT_EQ(logs.count("Recipe " + (dir / "broken.xml").string() + " not readable (ParseError"), 1);
}

TEST(RecipeReader, HalfWrittenFileIsReadAgainAfterAWait) {
  test::TempDir dir;
  test::LogCapture logs;
  const auto path = test::write_file(dir / "r.xml", "<PrintRecipe><PrinterSettings><PrintGap>");
  std::vector<double> waits;
  // The HMI finishes writing while we wait.
  const auto r = read_hmi_recipe(*platform::local_file_system(), path.string(), [&](double s) {
    // This callback runs between the first and second read, so the second read finds the whole
    // file. That is why a single wait of 0.1 is expected and nothing is logged.
    waits.push_back(s);
    test::write_file(path, recipe_xml("true", "3"));
  });
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["values"]["print_gap"], 3.0);
  EXPECT_EQ(waits, (std::vector<double>{0.1}));
  EXPECT_EQ(logs.count("not readable"), 0);

  // A file whose size never matches what is read (as a file being rewritten) gives up after four reads.
  std::filesystem::create_symlink("/proc/self/status", dir / "moving.xml");
  // The list still holds the 0.1 from the first half; without clearing it the count below would be
  // four.
  waits.clear();
  EXPECT_FALSE(read_hmi_recipe(*platform::local_file_system(), (dir / "moving.xml").string(), [&](double s) { waits.push_back(s); }));
  EXPECT_EQ(waits.size(), 3u);
  EXPECT_EQ(logs.count("(RecipeChanged: changed while being read)"), 1);
}

TEST(RecipeLocation, PartDefaultByResolution) {
  test::TempDir dir;
  const auto part = dir / "Tumbler 20oz";
  const auto defaults = part / "Tumbler_DefaultRecipes";
  for (const char* n : {"624x600_Tumbler.xml", "623.724x600_Tumbler 20oz.xml", "623.73x600_Tumbler.xml",
                        "623.72x600_Tumbler.xml", "600x600_Other.xml"})
    test::write_file(defaults / n, "<PrintRecipe/>");
  // Among the names ending in _Tumbler the nearest resolution wins: 623.72 is 0.004 away from
  // 623.724, 623.73 is 0.006 away and 624 is 0.276 away. The file ending in "_Tumbler 20oz" has
  // the exact numbers and still is not picked.
  const auto best = part_default_recipe_path(*platform::local_file_system(), part.string(), 623.724, 600);
  ASSERT_TRUE(best);
  EXPECT_EQ(std::filesystem::path(*best).filename(), "623.72x600_Tumbler.xml");
  // Nearness has a limit: 610 lies 13.72 from the closest _Tumbler file, and no answer is given
  // instead of a poor match.
  EXPECT_FALSE(part_default_recipe_path(*platform::local_file_system(), part.string(), 610, 600));
  EXPECT_FALSE(part_default_recipe_path(*platform::local_file_system(), part.string(), std::nullopt, 600));

  test::TempDir dir2;
  test::write_file(dir2 / "Tumbler" / "Tumbler_DefaultRecipes" / "623.724X600_tumbler.XML", "<PrintRecipe/>");
  // Case is ignored in the X between the numbers, in the part name and in the extension. A second
  // folder keeps the files above from answering for this one.
  EXPECT_TRUE(part_default_recipe_path(*platform::local_file_system(), (dir2 / "Tumbler").string(), 623.724, 600));
}

TEST(RecipeSnapshots, ValuesEquality) {
  // A key holding null counts the same as a missing key, but a null in place of the whole set
  // differs from an empty set, as the fourth check shows.
  EXPECT_TRUE(recipe_values_equal(Json{{"a", nullptr}}, Json::object()));
  EXPECT_FALSE(recipe_values_equal(Json{{"a", 1.5}}, Json::object()));
  EXPECT_TRUE(recipe_values_equal(nullptr, nullptr));
  EXPECT_FALSE(recipe_values_equal(nullptr, Json::object()));
  EXPECT_TRUE(recipe_values_equal(Json::object(), Json::object()));
  // Numbers compare by value across integer and floating types, while true is not taken for 1.
  EXPECT_TRUE(recipe_values_equal(Json{{"a", 600}}, Json{{"a", 600.0}}));
  EXPECT_FALSE(recipe_values_equal(Json{{"a", true}}, Json{{"a", 1}}));
}

// Runs the recipe routes over HTTP against a started test server, on top of the base fixture's
// database and part folders. Translations are loaded before the server starts; one test compares
// the full English error text.
class RecipeRoutes : public test_support::PrintLogTest {
 protected:
  void SetUp() override {
    PrintLogTest::SetUp();
    web::load_translations(app());
    ta_.start();
  }
  // Opens a fresh client per request. POSTs carry the server's own address as Origin. If no
  // response arrives, the check fails and status 0 with a null body is returned, so the caller's
  // comparisons fail without dereferencing an empty result.
  std::pair<int, Json> call(const std::string& method, const std::string& path) {
    auto cli = ta_.client();
    auto res = method == "GET" ? cli->Get(path)
                               : cli->Post(path, {{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}}, "",
                                           "application/json");
    EXPECT_TRUE(res);
    return {res ? res->status : 0, res ? Json::parse(res->body) : Json()};
  }
  int64_t snapshots() { return count("job_recipes"); }
};

TEST_F(RecipeRoutes, CurrentKeptQueueAndKeep) {
  add_copy("j1", "Mugs", "Mug", "2024-05-01 09:00:00");
  {
    auto conn = app().db.connect();
    // Mode 2 comes back as clear_glass_cure true in the manual values. The gap of 0.0 must come
    // back too: zero is a set value, not an unset one.
    conn.execute("UPDATE jobs SET isi_hdpi = 600, isi_vdpi = 600, glass_cure_mode = 2, print_gap_mm = 0.0 WHERE id = 'j1'");
  }
  // No recipe yet.
  auto [status, body] = call("GET", "/api/jobs/j1/recipe");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["current"]["source"], "none");
  EXPECT_TRUE(body["queue"].is_null());
  EXPECT_FALSE(body["changed_since_kept"]);
  EXPECT_EQ(body["manual"], Json({{"clear_glass_cure", true}, {"print_gap", 0.0}}));
  // A known job with no recipe to keep is a 409, while an unknown job further down is a 404.
  EXPECT_EQ(call("POST", "/api/jobs/j1/recipe/keep").first, 409);
  EXPECT_EQ(call("GET", "/api/jobs/nope/recipe").second["code"], "job_not_found");
  EXPECT_EQ(call("POST", "/api/jobs/nope/recipe/keep").first, 404);

  // The artwork recipe applies; no part default readable.
  test::write_file(parts_ / "Mugs" / "Mug.XML", recipe_xml("false", "3"));
  std::tie(status, body) = call("GET", "/api/jobs/j1/recipe");
  EXPECT_EQ(body["current"]["source"], "artwork");
  // With the artwork's recipe in force, the queue entry describes the part default. There is none
  // yet, so its values are null and differ from the artwork's.
  EXPECT_EQ(body["queue"], Json({{"source", "none"}, {"file", nullptr}, {"values", nullptr}, {"differs", true}}));
  // The panel is told the file by its name; no reply names a folder of this PC.
  EXPECT_EQ(body["current"]["file"], "Mug.XML");
  EXPECT_EQ(body["current"]["values"]["print_gap"], 3.0);
  EXPECT_EQ(body.dump().find(parts_.string()), std::string::npos) << body;

  // Keep it twice: one snapshot.
  auto [s1, k1] = call("POST", "/api/jobs/j1/recipe/keep");
  EXPECT_EQ(s1, 200);
  EXPECT_EQ(k1["created"], true);
  EXPECT_EQ(k1["kept"]["reason"], "keep");
  EXPECT_EQ(k1["kept"]["file"], "Mug.XML");
  EXPECT_EQ(k1.dump().find(parts_.string()), std::string::npos) << k1;
  EXPECT_EQ(call("POST", "/api/jobs/j1/recipe/keep").second["created"], false);
  EXPECT_EQ(snapshots(), 1);

  // The part default with equal values: the queue does not differ; the artwork changes: changed.
  test::write_file(parts_ / "Mugs" / "Mugs_DefaultRecipes" / "600x600_Mugs.xml", recipe_xml("", "3"));
  std::tie(status, body) = call("GET", "/api/jobs/j1/recipe");
  // Both files have gap 3. The default lacks the UsePartDefault element, but differs compares the
  // values alone.
  EXPECT_EQ(body["queue"]["differs"], false);
  EXPECT_FALSE(body["changed_since_kept"]);
  // The flag true hands over to the part default, so the artwork's new gap of 4 does not take
  // effect. The values in force still have gap 3, equal to the kept ones, although source and file
  // have changed.
  test::write_file(parts_ / "Mugs" / "Mug.XML", recipe_xml("true", "4"));
  std::tie(status, body) = call("GET", "/api/jobs/j1/recipe");
  EXPECT_EQ(body["current"]["source"], "part_default");
  EXPECT_EQ(body["current"]["file"], "600x600_Mugs.xml");
  EXPECT_TRUE(body["queue"].is_null());
  EXPECT_FALSE(body["changed_since_kept"]);  // the part default has the kept values
  EXPECT_EQ(body["kept"]["file"], "Mug.XML");
  EXPECT_TRUE(body["recorded_at"].is_string());
  EXPECT_EQ(body.dump().find(parts_.string()), std::string::npos) << body;
}

// A part's default recipes that cannot be read are told so (503, the folder not reachable), never
// taken for a part without a recipe (409): the operator is sent to the folder, not to make a recipe.
TEST_F(RecipeRoutes, ARecipeFolderThatCannotBeReadIsToldNotTakenForNoRecipe) {
  add_copy("j1", "Mugs", "Mug", "2024-05-01 09:00:00");
  {
    auto conn = app().db.connect();
    conn.execute("UPDATE jobs SET isi_hdpi = 600, isi_vdpi = 600 WHERE id = 'j1'");
  }
  const auto defaults = parts_ / "Mugs" / "Mugs_DefaultRecipes";
  // This must run before the next line creates the default-recipe folder, since a folder that does
  // not exist is the 409 case.
  EXPECT_EQ(call("POST", "/api/jobs/j1/recipe/keep").first, 409) << "no default-recipe folder: no recipe";
  test::write_file(defaults / "600x600_Mugs.xml", recipe_xml("", "3"));
  ta_.faults().fail_listings_under(defaults, EACCES);
  auto [status, body] = call("POST", "/api/jobs/j1/recipe/keep");
  auto [shown_status, shown] = call("GET", "/api/jobs/j1/recipe");
  // Both requests are made while listing fails, and the fault is lifted before the checks. The GET
  // still answers 200 and carries the unread flag, whereas the keep is refused.
  ta_.faults().stop_failing();
  EXPECT_EQ(shown_status, 200);
  EXPECT_EQ(shown["current"]["unread"], true) << "the page tells a recipe not read from no recipe: " << shown;
  EXPECT_EQ(status, 503) << body;
  EXPECT_EQ(body["code"], "folder_unreachable");
  EXPECT_EQ(body["error"], "The printer folder of this part cannot be reached right now; nothing was changed. Check that its PC "
                           "or share can be reached and try again.");
  EXPECT_EQ(snapshots(), 0);
  // The folders list, but a recipe file in them cannot be opened: the part default, or the
  // artwork's own recipe (which may say not to use the part default).
  const auto artwork = parts_ / "Mugs" / "Mug.XML";
  // The part default goes first, while no artwork recipe exists. The second pass writes one that
  // turns the default off, so the failing open must then be the artwork's.
  for (const bool artwork_file : {false, true}) {
    SCOPED_TRACE(artwork_file ? "the artwork's recipe" : "the part default");
    if (artwork_file) test::write_file(artwork, recipe_xml("false", "4"));
    ta_.faults().fail_opens_under(artwork_file ? artwork : defaults / "600x600_Mugs.xml", EIO);
    auto [opened_status, opened] = call("POST", "/api/jobs/j1/recipe/keep");
    ta_.faults().stop_failing();
    EXPECT_EQ(opened_status, 503) << opened;
    EXPECT_EQ(opened["code"], "folder_unreachable");
  }
  EXPECT_EQ(snapshots(), 0);
  // The same request succeeds once the faults are off and stores one row, so the refusals came
  // from the faults and left nothing behind.
  EXPECT_EQ(call("POST", "/api/jobs/j1/recipe/keep").first, 200);
  EXPECT_EQ(snapshots(), 1);
}

TEST_F(RecipeRoutes, LandingOfTheFirstPageTakesOneSnapshot) {
  insert_job({{"id", "j2"}, {"category", "Mugs"}, {"isi_hdpi", 600}, {"isi_vdpi", 600}});
  // The recipe shares its stem, Cup, with the print file that the update names as its actual path.
  test::write_file(parts_ / "Mugs" / "Cup.xml", recipe_xml("false", "5"));
  const auto path = test::write_file(parts_ / "Mugs" / "Cup.isi", "isi").string();
  db::ArtifactUpdate page2;
  page2.status = "copied";
  page2.actual_path = path;
  db::db_update_artifact(app(), "j2", "hmi_copy", 2, page2);
  EXPECT_EQ(snapshots(), 0);
  // The same update is sent for page 1 despite the variable's name. Page 2 takes no snapshot, page
  // 1 takes one, and repeating page 1 adds none.
  db::db_update_artifact(app(), "j2", "hmi_copy", 1, page2);
  EXPECT_EQ(snapshots(), 1);
  db::db_update_artifact(app(), "j2", "hmi_copy", 1, page2);
  EXPECT_EQ(snapshots(), 1);
  auto conn = app().db.connect();
  const auto row = conn.query_one("SELECT reason, source, values_json FROM job_recipes");
  EXPECT_EQ((*row)["reason"], "landed");
  EXPECT_EQ((*row)["source"], "artwork");
  // This matches the stored text itself, so the space after the colon and the ".0" are part of
  // what is checked.
  EXPECT_NE((*row)["values_json"].get<std::string>().find("\"print_gap\": 5.0"), std::string::npos);
}

// The whole reply: every key of the effective recipe, the kept snapshot, the queue's recipe and
// the printer model, each file by its name alone.
TEST_F(RecipeRoutes, TheReplyHoldsEveryKeyAndNamesFilesWithoutTheirFolders) {
  add_copy("j3", "Mugs", "Mug", "2024-05-01 09:00:00");
  {
    auto conn = app().db.connect();
    conn.execute("UPDATE jobs SET isi_hdpi = 600, isi_vdpi = 600, lamp_pin1_pct = 80 WHERE id = 'j3'");
  }
  app().settings.set("machine", "Osvik 360");
  const auto artwork = test::write_file(parts_ / "Mugs" / "Mug.XML", recipe_xml("false", "3"));
  const auto part_default = test::write_file(parts_ / "Mugs" / "Mugs_DefaultRecipes" / "600x600_Mugs.xml", recipe_xml("", "2"));
  ASSERT_EQ(call("POST", "/api/jobs/j3/recipe/keep").first, 200);
  // The expected values come from the same reader the first tests cover, so this test checks where
  // they appear in the reply, not how they are parsed.
  const Json artwork_values = (*read_hmi_recipe(*platform::local_file_system(), artwork.string()))["values"];
  const Json default_values = (*read_hmi_recipe(*platform::local_file_system(), part_default.string()))["values"];

  auto [status, body] = call("GET", "/api/jobs/j3/recipe");
  ASSERT_EQ(status, 200) << body;
  ASSERT_TRUE(body["current"]["read_at"].is_string()) << body;
  EXPECT_EQ(body["current"]["read_at"].get<std::string>().size(), std::string("2024-05-01T09:00:00Z").size()) << body;
  ASSERT_TRUE(body["recorded_at"].is_string()) << body;
  // The time varies from run to run, so it is checked to be a string and then copied into the
  // expected reply, which also requires the top-level time and the kept one to be equal.
  const Json recorded_at = body["recorded_at"];
  // The gaps are 3 for the artwork and 2 for the default, hence differs is true. The artwork is
  // still the one just kept, hence changed_since_kept is false. The machine setting comes back
  // without its trailing number.
  const Json expected = {
      {"changed_since_kept", false},
      {"current", {{"source", "artwork"}, {"file", "Mug.XML"}, {"values", artwork_values}, {"read_at", body["current"]["read_at"]},
                   {"isi", "Mug.isi"}, {"hdpi", 600.0}, {"vdpi", 600.0}, {"artwork_file", "Mug.XML"},
                   {"artwork_uses_part_default", false}, {"part_default_file", "600x600_Mugs.xml"}}},
      {"kept", {{"recorded_at", recorded_at}, {"reason", "keep"}, {"source", "artwork"}, {"file", "Mug.XML"}, {"values", artwork_values}}},
      {"machine", "Osvik"},
      {"manual", {{"pin1", 80}}},
      {"queue", {{"source", "part_default"}, {"file", "600x600_Mugs.xml"}, {"values", default_values}, {"differs", true}}},
      {"recorded_at", recorded_at}};
  // Compared as plain JSON: the stored snapshot's values come back in sorted key order.
  EXPECT_EQ(nlohmann::json::parse(body.dump()), nlohmann::json::parse(expected.dump())) << body.dump(1);
  EXPECT_EQ(body.dump().find(parts_.string()), std::string::npos) << body;

  // A machine setting that names no model is an empty text.
  app().settings.set("machine", "Some press");
  EXPECT_EQ(call("GET", "/api/jobs/j3/recipe").second["machine"], "");
}

}  // namespace
}  // namespace tollmark::hmi
