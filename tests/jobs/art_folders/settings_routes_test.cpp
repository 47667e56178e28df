// GET and PUT /api/settings through HTTP: the reply's fields and fall-backs, each key's
// normalisation and refusal, all-or-nothing changes, one save, and the watchers re-made.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/worker.hpp"
#include "jobs/art_folders/jobs_http.hpp"
#include "jobs/art_folders/settings_routes.hpp"
#include "support/temp_dir.hpp"
#include "isi/isi_naming.hpp"
#include "settings/settings_defaults.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Reads and changes the settings through /api/settings and compares the replies with the settings
// in memory, the saved file, the database and the running workers. The server is started by SetUp,
// and a test that needs a particular starting state writes it straight into app().settings. put()
// and get() are the way through HTTP, so a change can be checked from both sides. The rule behind
// many of the tests is that a refused request leaves everything as it was.
class SettingsRoutes : public test::JobsHttpTest {
 protected:
  void SetUp() override {
    JobsHttpTest::SetUp();
    start();
  }
  test::Reply put(const Json& body) { return call("PUT", "/api/settings", body); }
  Json get() {
    auto r = call("GET", "/api/settings");
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body;
  }
  // A watcher that has been told to stop may still be winding down; leaving it out makes the count
  // right immediately after a replacement.
  int running_workers(const std::string& name) {
    int n = 0;
    for (const auto& w : app().workers.snapshot())
      if (w->name() == name && w->running() && !w->stop_requested()) ++n;
    return n;
  }
};

TEST_F(SettingsRoutes, GetAnswersTheSettingsWithFallBacksAndNothingSecret) {
  app().settings.update([](Json& doc) {
    doc["ink_currency"] = "";
    doc["printer_name"] = nullptr;
    doc["secret_key"] = "very-secret";
    doc["remote_access_code"] = "123456";
    doc["media_printer_folders"] = Json{{"Mugs", "/x"}, {"Cups", "/y"}};
  });
  Json s = get();
  // The exact number of fields, so a setting newly added to the reply has to be considered here.
  EXPECT_EQ(s.size(), 33u) << s.dump();
  EXPECT_EQ(s["caller_is_this_pc"], true);
  EXPECT_EQ(s["ink_currency"], "usd");
  EXPECT_EQ(s["printer_name"], "");
  // An empty printer name falls back to the host name for display, while printer_name itself stays
  // empty.
  EXPECT_EQ(s["printer_display_name"], s["hostname"]);
  EXPECT_EQ(s["isi_naming_template"], std::string(isi::DEFAULT_ISI_NAMING_TEMPLATE));
  EXPECT_EQ(s["isi_naming_tokens"].size(), isi::ISI_NAMING_TOKENS.size());
  // The categories are the keys of media_printer_folders in sorted order, although Mugs was given
  // first.
  EXPECT_EQ(s["categories"], Json::array({"Cups", "Mugs"}));
  EXPECT_EQ(s["alert_volume"], 80);
  EXPECT_EQ(s["eula_needs_accept"], false);
  EXPECT_FALSE(s["eula_version"].get<std::string>().empty());
  EXPECT_TRUE(s["history_jobs"].is_number_integer());
  EXPECT_FALSE(s.contains("secret_key"));
  EXPECT_FALSE(s.contains("remote_access_code"));
  EXPECT_FALSE(s.contains("onboarding_completed"));
  // Searching the whole text finds the secret under any key, not just its own.
  EXPECT_EQ(s.dump().find("very-secret"), std::string::npos);
}

TEST_F(SettingsRoutes, EmptyOrNullBodyAnswersOkAndSavesNothing) {
  for (const char* body : {"{}", "null", ""}) {
    // The explicit string picks the overload that sends the text as it is. As a Json value, null
    // would arrive as the quoted word "null".
    auto r = call("PUT", "/api/settings", std::string(body));
    EXPECT_EQ(r.status, 200) << body << ": " << r.raw;
    EXPECT_EQ(r.body, Json({{"ok", true}})) << body;
  }
  // An empty change does not even create the settings file.
  EXPECT_FALSE(fs::exists(app().config_path()));
  for (const char* body : {"[1]", "\"x\"", "not json"})
    EXPECT_EQ(call("PUT", "/api/settings", std::string(body)).status, 400) << body;
}

TEST_F(SettingsRoutes, EachKeyIsNormalisedOrRefused) {
  struct Case {
    Json body;
    const char* key;
    Json stored;  // null: refused with 400, the stored value unchanged
  } cases[] = {
      {{{"ink_currency", " EUR "}}, "ink_currency", "eur"},
      {{{"ink_currency", "euro"}}, "ink_currency", nullptr},
      {{{"alert_volume", "150"}}, "alert_volume", 100},
      {{{"alert_volume", -3.7}}, "alert_volume", 0},
      {{{"alert_volume", 99.9}}, "alert_volume", 99},
      {{{"alert_volume", true}}, "alert_volume", nullptr},
      {{{"alert_volume", "abc"}}, "alert_volume", nullptr},
      {{{"alert_volume", "nan"}}, "alert_volume", nullptr},
      {{{"alert_volume", "1e999"}}, "alert_volume", nullptr},
      {{{"pinned_parts", Json::array({"A", 3, nullptr, "B"})}}, "pinned_parts", Json::array({"A", "B"})},
      {{{"alert_color", "  #00ff00 "}}, "alert_color", "#00ff00"},
      {{{"onyx_exe_path", " C:\\Onyx\\rip.exe "}}, "onyx_exe_path", "C:\\Onyx\\rip.exe"},
      {{{"scan_code_enabled", "false"}}, "scan_code_enabled", true},
      {{{"isi_naming_template", " {res}{base}.isi "}}, "isi_naming_template", "{res}{base}.isi"},
      {{{"isi_naming_template", "{base}.isi"}}, "isi_naming_template", nullptr},
      {{{"printer_name", "Line/B"}}, "printer_name", nullptr},
      {{{"lan_networks", "192.168.1.7/24, ,10.0.0.5"}}, "lan_networks",
       Json::array({"192.168.1.0/24", "10.0.0.5/32"})},
      {{{"lan_networks", Json::array({"10.1.2.3/255.255.0.0", "10.9.9.9/0.0.0.255", "fe80::1/64", 7})}},
       "lan_networks", Json::array({"10.1.0.0/16", "10.9.9.0/24", "fe80::/64"})},
      {{{"lan_networks", Json::array({"abc"})}}, "lan_networks", nullptr},
      {{{"lan_networks", "10.0.0.01/8"}}, "lan_networks", nullptr},
      {{{"lan_networks", "10.0.0.0/33"}}, "lan_networks", nullptr},
  };
  for (const auto& c : cases) {
    // Taken anew for every case, because the accepted cases before it have already changed the
    // same app.
    const Json before = app().settings.get(c.key);
    auto r = put(c.body);
    if (c.stored.is_null()) {
      EXPECT_EQ(r.status, 400) << c.body.dump() << ": " << r.raw;
      EXPECT_EQ(app().settings.get(c.key), before) << c.body.dump();
    } else {
      EXPECT_EQ(r.status, 200) << c.body.dump() << ": " << r.raw;
      EXPECT_EQ(app().settings.get(c.key), c.stored) << c.body.dump();
    }
  }
}

TEST_F(SettingsRoutes, RefusalsNameWhatWasWrong) {
  auto r = put({{"ink_currency", "euro"}});
  EXPECT_NE(r.body["error"].get<std::string>().find("euro"), std::string::npos) << r.raw;
  EXPECT_EQ(r.body.value("code", ""), "invalid_currency") << r.raw;
  EXPECT_EQ(r.body.size(), 2u) << r.raw;  // the sentence and its code
  // Currency keys in the price table must be in lower case, whereas ink_currency itself is lowered
  // for the sender.
  r = put({{"ink_prices", {{"USD", {{"black", 1}}}}}});
  EXPECT_NE(r.body["error"].get<std::string>().find("USD"), std::string::npos) << r.raw;
  r = put({{"isi_naming_template", ""}});
  EXPECT_NE(r.body["error"].get<std::string>().find("Template must be a non-empty string"), std::string::npos)
      << r.raw;
  // The message quotes the entry without its outer spaces.
  r = put({{"lan_networks", Json::array({" abc "})}});
  EXPECT_NE(r.body["error"].get<std::string>().find("abc is not"), std::string::npos) << r.raw;
  r = put({{"usage_analytics", "yes"}});
  EXPECT_EQ(r.status, 400);
  // "yes" is refused rather than read as true, so the option stays off.
  EXPECT_FALSE(util::truthy(app().settings.get("usage_analytics")));
}

TEST_F(SettingsRoutes, ValuesOfTheWrongTypeAre400NamingTheKeyNot500) {
  // Each body holds a single key, so begin().key() below is the setting at fault. For nested
  // values the field is still the outer key, for example media_colors and not Mugs.
  const Json cases[] = {
      {{"onyx_root", 5}},
      {{"scan_code_folder", Json::array()}},
      {{"isi_naming_template", 7}},
      {{"printer_name", Json::object({{"a", 1}})}},
      {{"media_printer_folders", {{"Mugs", 5}}}},
      {{"media_colors", {{"Mugs", nullptr}}}},
      {{"scan_code_part_map", {{"Mugs", Json::array()}}}},
      {{"media_rotations", {{"Mugs", "90"}}}},
  };
  for (const auto& body : cases) {
    auto r = put(body);
    EXPECT_EQ(r.status, 400) << body.dump() << ": " << r.raw;
    EXPECT_EQ(r.body["field"], body.begin().key()) << r.raw;
    EXPECT_NE(r.body["error"].get<std::string>().find(body.begin().key()), std::string::npos) << r.raw;
  }
  EXPECT_FALSE(fs::exists(app().config_path()));
}

TEST_F(SettingsRoutes, ALateRefusalLeavesMemoryAndFileUnchanged) {
  // Saves a first value so that there is a file to compare with afterwards.
  ASSERT_EQ(put({{"alert_volume", 40}}).status, 200);
  const Json file_before = saved_settings();
  const Json memory_before = app().settings.snapshot();
  // Three acceptable values travel with one bad price, and none of them may be kept.
  auto r = put({{"alert_volume", 50},
                {"printer_name", "Line B"},
                {"onyx_root", "/elsewhere"},
                {"ink_prices", {{"usd", {{"black", "x"}}}}}});
  EXPECT_EQ(r.status, 400) << r.raw;
  EXPECT_EQ(get()["alert_volume"], 40);
  EXPECT_EQ(app().settings.snapshot(), memory_before);
  EXPECT_EQ(saved_settings(), file_before);
  auto conn = app().db.connect();
  // A new printer name is also recorded in the database, so that write must be held back together
  // with the settings.
  EXPECT_FALSE(conn.scalar("SELECT 1 FROM printer_names WHERE name = 'Line B'"));
}

TEST_F(SettingsRoutes, InkPricesReplaceTheSentCurrencyOnly) {
  // Starts from the default prices so that a currency not sent, eur, is there to be left alone.
  app().settings.set("ink_prices", settings::default_config()["ink_prices"]);
  auto r = put({{"ink_prices", {{"usd", {{"black", "12.345"}, {"orange", 5}}}, {"gbp", {{"cyan", 0.125}}}}}});
  ASSERT_EQ(r.status, 200) << r.raw;
  Json prices = app().settings.get("ink_prices");
  // Sending usd replaces its whole table, and orange is not kept. The text "12.345" is read as a
  // number slightly above that value in binary, so it rounds to 12.35.
  EXPECT_EQ(prices["usd"], Json({{"black", 12.35}}));
  // 0.125 is exact in binary and lies halfway, so it goes to the even digit, 0.12. By contrast
  // 2.675 is stored slightly below its decimal value and gives 2.67.
  EXPECT_EQ(prices["gbp"], Json({{"cyan", 0.12}}));
  EXPECT_EQ(prices["eur"]["black"], 0);
  EXPECT_EQ(round_price(2.675), 2.67);
  EXPECT_EQ(saved_settings()["ink_prices"], prices);
}

TEST_F(SettingsRoutes, ClearingThePrinterNameRecordsBothNames) {
  // Clearing makes the host name the display name. Both it and the earlier name, Line A, must then
  // be in printer_names.
  ASSERT_EQ(put({{"printer_name", ""}}).status, 200);
  Json s = get();
  EXPECT_EQ(s["printer_display_name"], isi::host_display_name());
  std::set<std::string> names;
  auto conn = app().db.connect();
  for (const auto& row : conn.query("SELECT name FROM printer_names")) names.insert(row["name"].get<std::string>());
  EXPECT_TRUE(names.count("Line A"));
  EXPECT_TRUE(names.count(isi::host_display_name()));
}

TEST_F(SettingsRoutes, LanNetworksAreEchoedWhenNamed) {
  ASSERT_EQ(put({{"lan_networks", "192.168.5.0/24"}}).status, 200);
  // A number is neither a text nor a list, so the stored networks stay, and the reply still shows
  // them because the key was named.
  auto r = put({{"lan_networks", 5}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["lan_networks"], Json::array({"192.168.5.0/24"}));
}

TEST_F(SettingsRoutes, NamingAWatchedFolderRemakesOneWatcherAndSaves) {
  // Folders beside the program folder: one inside it is refused.
  test::TempDir beside;
  const std::string root = (beside.path() / "rip").string();
  fs::create_directories(root);
  // The same folder is sent repeatedly, and the count must stay at one: a watcher left running by
  // an earlier request would make it two.
  for (int i = 0; i < 3; ++i) {
    auto r = put({{"onyx_root", root}});
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(running_workers("preset-watcher"), 1) << "after request " << i;
  }
  EXPECT_EQ(saved_settings()["onyx_root"], root);

  const std::string out = (beside.path() / "isi-out").string();
  fs::create_directories(out);
  // The same rule for the second watcher, which follows the ISI output folder.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(put({{"isi_output_folder", out}}).status, 200);
    EXPECT_EQ(running_workers("ISIWatcher"), 1) << "after request " << i;
  }
}

// A plain TEST, since finite_number needs no app. Outer spaces, a leading plus and an exponent are
// accepted, so " -2.5e1 " gives -25. Two signs, hexadecimal, "inf" and booleans give no value.
TEST(FiniteNumber, ReadsNumbersAndDecimalTextsOnly) {
  struct Case {
    Json value;
    std::optional<double> want;
  } cases[] = {{3, 3.0},     {" -2.5e1 ", -25.0}, {"+4", 4.0},          {true, std::nullopt},
               {nullptr, std::nullopt}, {"inf", std::nullopt}, {"+-1", std::nullopt}, {Json::array(), std::nullopt},
               {"0x10", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(finite_number(c.value), c.want) << c.value.dump();
}

}  // namespace
}  // namespace tollmark::jobs

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

// A part given a new printer folder is seeded at once and the outcome comes back under seed_auto
// (this folder holds no part file, so the entry says why nothing was copied); the same map sent
// again changes no folder and adds nothing.
TEST_F(SettingsRoutes, ANewPrinterFolderIsSeededAndReportedOnce) {
  test::TempDir printers("tm-printers");  // a printer folder is never inside the program folder
  const fs::path folder = printers.path() / "Mugs";
  fs::create_directories(folder);
  const Json map = {{"Mugs", folder.string()}};
  auto r = put({{"media_printer_folders", map}});
  ASSERT_EQ(r.status, 200) << r.raw;
  ASSERT_TRUE(r.body.contains("seed_auto")) << r.raw;
  ASSERT_EQ(r.body["seed_auto"].size(), 1u);
  EXPECT_EQ(r.body["seed_auto"][0]["category"], "Mugs");
  // Failing to seed does not fail the request: the map is accepted with 200 and the entry carries
  // the reason.
  EXPECT_EQ(r.body["seed_auto"][0]["seeded"], false);
  EXPECT_EQ(r.body["seed_auto"][0]["reason"], "no_part_file");

  r = put({{"media_printer_folders", map}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_FALSE(r.body.contains("seed_auto")) << r.raw;
}

// An agreement accepted at an older major version than the shipped one must be accepted again.
TEST_F(SettingsRoutes, AnOlderAcceptedAgreementAsksForAcceptance) {
  // Written straight into the settings to stand for an earlier acceptance; major version 0 is
  // below the shipped one.
  app().settings.update([](Json& doc) { doc["eula_accepted_version"] = "0.1"; });
  Json s = get();
  EXPECT_EQ(s["eula_accepted_version"], "0.1");
  EXPECT_EQ(s["eula_needs_accept"], true) << s.dump();
}

}  // namespace
}  // namespace tollmark::jobs
