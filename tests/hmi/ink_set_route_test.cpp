// The detected ink set against the confirmed one, and /api/printer/ink-set: validation, the legacy
// per-ink body, storing, and a save that fails.
#include <gtest/gtest.h>

#include "hmi/ink_set_compare.hpp"
#include "hmi/ink_set_routes.hpp"
#include "hmi/ink_set_saved.hpp"
#include "platform/process.hpp"
#include "print_log_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/headless_browser.hpp"

namespace tollmark::hmi {
namespace {

// The heads and channels are filled in whatever heads_read says; only the read flag of
// heads_config changes, so a test that passes false shows that this flag, and not an empty list,
// stops the comparison of heads and counts. Head 1 is omitted, which the comparison treats as on
// being false. A primer_state of off compares as false, on as true and misconfigured as null.
Json heads_read_set(bool heads_read, const std::string& primer_state = "off") {
  return Json{{"available", true},
              {"heads", Json::parse(R"([{"head": 0, "channels": [{"id": "1", "ink": "white", "omitted": false},
                  {"id": "2", "ink": "white", "omitted": false}], "omitted": false},
                  {"head": 1, "channels": [{"id": "3", "ink": "cyan", "omitted": true},
                  {"id": null, "ink": null, "omitted": true}], "omitted": true}])")},
              {"channels", Json::parse(R"([{"name": "white", "enabled": true, "channels": 2},
                  {"name": "cyan", "enabled": null, "channels": 0}, {"name": "black", "enabled": false, "channels": 0}])")},
              {"primer", {{"state", primer_state}}},
              {"sources", Json::array({{{"key", "ink_system"}, {"read", false}}, {{"key", "heads_config"}, {"read", heads_read}}})}};
}

TEST(InkSetDifferences, HeadForm) {
  const Json detected = heads_read_set(true);
  const Json same = saved_ink_set(Json::parse(R"({"heads": [{"head": 0, "channels": ["white", "white"], "on": true},
      {"head": 1, "channels": ["cyan", null], "on": false}], "primer": false})"));
  EXPECT_EQ(ink_set_differences(detected, same), Json::array());

  // Slot order counts, a missing head on either side shows as null, malformed saved heads are passed over.
  const Json other = saved_ink_set(Json::parse(R"({"heads": [{"head": 1, "channels": [null, "cyan"], "on": false},
      {"head": 5, "channels": ["black", null], "on": true}, "x", {"head": 6, "channels": ["black", null]},
      {"channels": ["black", null], "on": true}, {"head": 7, "on": true}], "primer": true})"));
  // Only saved heads 1 and 5 are usable: 6 has no on, 7 has no channels, and of the other two one
  // has no number and one isn't an object. That leaves head 0 found only by the printer, head 1
  // with its slots swapped, head 5 only saved, and last the primer, four differences in number
  // order.
  const Json diffs = ink_set_differences(detected, other);
  ASSERT_EQ(diffs.size(), 4u) << diffs.dump();
  EXPECT_EQ(diffs[0], Json({{"kind", "head"}, {"head", 0},
                            {"detected", {{"channels", {"white", "white"}}, {"on", true}}}, {"saved", nullptr}}));
  EXPECT_EQ(diffs[1]["head"], 1);
  EXPECT_EQ(diffs[1]["detected"]["channels"], Json({"cyan", nullptr}));
  EXPECT_EQ(diffs[2]["head"], 5);
  EXPECT_TRUE(diffs[2]["detected"].is_null());
  EXPECT_EQ(diffs[3], Json({{"kind", "primer"}, {"detected", false}, {"saved", true}}));

  // Head configuration not read: only the primer is compared; an empty saved head list against a read one differs per head.
  EXPECT_EQ(ink_set_differences(heads_read_set(false), other).size(), 1u);
  EXPECT_EQ(ink_set_differences(detected, saved_ink_set(Json{{"heads", Json::array()}, {"primer", false}})).size(), 2u);
}

TEST(InkSetDifferences, NothingToCompareAndPrimer) {
  const Json saved = saved_ink_set(Json{{"heads", Json::array()}, {"primer", true}});
  EXPECT_EQ(ink_set_differences(heads_read_set(true), nullptr), Json::array());
  EXPECT_EQ(ink_set_differences(Json{{"available", false}, {"sources", Json::array()}}, saved), Json::array());
  EXPECT_EQ(ink_set_differences(Json(), saved), Json::array());

  // The head configuration counts as unread so that only the primer can differ. A misconfigured
  // primer is reported as null, and a saved set without a primer key counts as false.
  const Json mis = ink_set_differences(heads_read_set(false, "misconfigured"), saved_ink_set(Json{{"heads", Json::array()}}));
  ASSERT_EQ(mis.size(), 1u);
  EXPECT_EQ(mis[0], Json({{"kind", "primer"}, {"detected", nullptr}, {"saved", false}}));
  EXPECT_EQ(ink_set_differences(heads_read_set(false, "on"), saved), Json::array());

  const Json payload = ink_set_payload(heads_read_set(true), nullptr);
  EXPECT_TRUE(payload["saved"].is_null());
  EXPECT_EQ(payload["differs"], false);
  EXPECT_EQ(payload["differences"], Json::array());
  EXPECT_EQ(payload["available"], true);
}

TEST(InkSetDifferences, LegacyForm) {
  const Json saved = saved_ink_set(Json::parse(R"({"channels": [{"name": "white", "enabled": true, "channels": 2},
      {"name": "cyan", "enabled": false, "channels": 3}, {"name": "black", "enabled": true, "channels": 0}], "primer": false})"));
  // Head configuration read: enabled states and counts. cyan: detected enabled null, counts 0 vs 3.
  // black: detected enabled false against true. yellow: absent on both sides, nothing.
  Json diffs = ink_set_differences(heads_read_set(true), saved);
  ASSERT_EQ(diffs.size(), 2u) << diffs.dump();
  EXPECT_EQ(diffs[0], Json({{"kind", "ink"}, {"channel", "cyan"}, {"detected", {{"enabled", nullptr}, {"channels", 0}}},
                            {"saved", {{"enabled", false}, {"channels", 3}}}}));
  EXPECT_EQ(diffs[1]["channel"], "black");
  // Not read: counts are never compared.
  diffs = ink_set_differences(heads_read_set(false), saved);
  // Cyan drops out here: its detected enabled state is null, which is not compared, and its counts
  // of 0 and 3 no longer matter. Black stays, as false against true needs no count.
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0]["channel"], "black");
}

TEST(InkSetParse, FieldPaths) {
  const std::string h2 = R"("channels": ["white", null], "on": true)";
  // Numbers the heads from 0 to n - 1 so that they are distinct. With 65 the last one is 64,
  // itself out of range, yet the expected field is heads: the length is checked before the single
  // heads.
  auto heads = [&](int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::string("{\"head\": ") + std::to_string(i) + ", " + h2 + "}";
    return s + "]";
  };
  // A refusal names one field: the last head-form case gives heads[0].channels though primer and
  // source are wrong too. The heads key picks the form. When it is there channels is ignored, even
  // as junk, and a null heads is an error and no switch to the older body. In the older body heads
  // stands in for channels only when that key is absent, so channels null beside heads 4 fails.
  const struct {
    std::string body;  // empty: no body
    const char* field;
  } cases[] = {
      {"", "body"},
      {"[1]", "body"},
      {"\"x\"", "body"},
      {R"({"heads": null, "channels": [], "primer": true, "source": "manual"})", "heads"},
      {R"({"primer": true, "source": "manual"})", "heads"},
      {R"({"heads": [], "primer": true, "source": "manual"})", ""},
      {R"({"heads": [], "channels": "junk", "primer": true, "source": "manual"})", ""},
      {"{\"heads\": " + heads(64) + R"(, "primer": true, "source": "detected"})", ""},
      {"{\"heads\": " + heads(65) + R"(, "primer": true, "source": "detected"})", "heads"},
      {R"({"heads": [7], "primer": true, "source": "manual"})", "heads[0]"},
      {"{\"heads\": [{\"head\": 63, " + h2 + R"(}], "primer": true, "source": "manual"})", ""},
      {"{\"heads\": [{\"head\": 64, " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[0].head"},
      {"{\"heads\": [{\"head\": -1, " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[0].head"},
      {"{\"heads\": [{\"head\": true, " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[0].head"},
      {"{\"heads\": [{\"head\": 1.5, " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[0].head"},
      {"{\"heads\": [{\"head\": \"1\", " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[0].head"},
      {"{\"heads\": [{\"head\": 18446744073709551615, " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[0].head"},
      {"{\"heads\": [{\"head\": 1, " + h2 + "}, {\"head\": 1, " + h2 + R"(}], "primer": true, "source": "manual"})", "heads[1].head"},
      {R"({"heads": [{"head": 1, "channels": ["white"], "on": true}], "primer": true, "source": "manual"})", "heads[0].channels"},
      {R"({"heads": [{"head": 1, "channels": [null, null, null], "on": true}], "primer": true, "source": "manual"})", "heads[0].channels"},
      {R"({"heads": [{"head": 1, "channels": [null, null], "on": true}], "primer": true, "source": "manual"})", ""},
      {R"({"heads": [{"head": 1, "channels": ["cyan", "Cyan"], "on": true}], "primer": true, "source": "manual"})", "heads[0].channels[1]"},
      {R"({"heads": [{"head": 1, "channels": ["cyan", "cyan"], "on": 1}], "primer": true, "source": "manual"})", "heads[0].on"},
      {R"({"heads": [{"head": 1, "channels": ["cyan", "cyan"], "on": "true"}], "primer": true, "source": "manual"})", "heads[0].on"},
      {R"({"heads": [{"head": 1, "channels": ["cyan", "cyan"]}], "primer": true, "source": "manual"})", "heads[0].on"},
      {R"({"heads": [], "source": "manual"})", "primer"},
      {R"({"heads": [], "primer": true, "source": "Manual"})", "source"},
      {R"({"heads": [{"head": 1}], "primer": 1, "source": 2})", "heads[0].channels"},
      // The older per-ink body.
      {R"({"channels": [{"name": "white", "enabled": true, "channels": 32}], "primer": false, "source": "manual"})", ""},
      {R"({"channels": [{"name": "white", "enabled": true, "channels": 33}], "primer": false, "source": "manual"})", "channels[0].channels"},
      {R"({"channels": [{"name": "white", "enabled": true, "channels": -1}], "primer": false, "source": "manual"})", "channels[0].channels"},
      {R"({"channels": [{"name": "white", "enabled": true, "heads": 4}], "primer": false, "source": "manual"})", ""},
      {R"({"channels": [{"name": "white", "enabled": true, "channels": null, "heads": 4}], "primer": false, "source": "manual"})", "channels[0].channels"},
      {R"({"channels": [{"name": "white", "enabled": true, "channels": 1}, {"name": "white", "enabled": true, "channels": 1}], "primer": false, "source": "manual"})", "channels[1].name"},
      {R"({"channels": ["white"], "primer": false, "source": "manual"})", "channels[0].name"},
      {R"({"channels": [{"name": "white", "enabled": "yes", "channels": 1}], "primer": false, "source": "manual"})", "channels[0].enabled"},
  };
  for (const auto& c : cases) {
    const std::optional<Json> body = c.body.empty() ? std::nullopt : std::optional<Json>(Json::parse(c.body));
    const ParsedInkSet got = parse_ink_set(body, "2026-01-02T03:04:05Z");
    EXPECT_EQ(got.field, c.field) << c.body;
    EXPECT_EQ(got.set.has_value(), std::string(c.field).empty()) << c.body;
  }
}

TEST(InkSetParse, StoredFormAndLegacyLayout) {
  // The stored form is rebuilt from the known keys: the heads are sorted by number, 5, 2, 9
  // becoming 2, 5, 9, while x and extra are dropped. The time comes from the argument, so a client
  // can't set its own confirmed_at. A head with two empty slots is kept.
  const auto got = parse_ink_set(Json::parse(R"({"heads": [{"head": 5, "channels": ["white", null], "on": true, "x": 1},
      {"head": 2, "channels": ["cyan", "cyan"], "on": false}, {"head": 9, "channels": [null, null], "on": true}],
      "primer": true, "source": "detected", "confirmed_at": "yesterday", "extra": 1})"),
                                 "2026-01-02T03:04:05Z");
  ASSERT_TRUE(got.set);
  EXPECT_EQ(*got.set, Json::parse(R"({"heads": [{"head": 2, "channels": ["cyan", "cyan"], "on": false},
      {"head": 5, "channels": ["white", null], "on": true}, {"head": 9, "channels": [null, null], "on": true}],
      "primer": true, "source": "detected", "confirmed_at": "2026-01-02T03:04:05Z"})"));

  // The per-ink counts become pairs of slots. White comes first although the body names cyan
  // first: its 3 slots fill head 0 and half of head 1, whose other slot stays null. Cyan then
  // starts on a new head, 2, with on taken from its enabled flag, and black with 0 slots gets no
  // head.
  const auto legacy = parse_ink_set(Json::parse(R"({"channels": [{"name": "cyan", "enabled": false, "channels": 2},
      {"name": "white", "enabled": true, "heads": 3}, {"name": "black", "enabled": true, "channels": 0}],
      "primer": false, "source": "manual"})"),
                                    "2026-01-02T03:04:05Z");
  ASSERT_TRUE(legacy.set);
  EXPECT_EQ((*legacy.set)["heads"], Json::parse(R"([{"head": 0, "channels": ["white", "white"], "on": true},
      {"head": 1, "channels": ["white", null], "on": true}, {"head": 2, "channels": ["cyan", "cyan"], "on": false}])"));
  EXPECT_FALSE(legacy.set->contains("channels"));

  Json nine = Json::array();
  for (const char* ink : INK_PALETTE) nine.push_back({{"name", ink}, {"enabled", true}, {"channels", 32}});
  const Json many = legacy_layout(nine);
  // Nine inks at 32 slots take 16 heads each, 9 * 16 = 144. The layout itself doesn't stop at
  // INK_MAX_HEADS, so whoever stores its result has to hold that limit.
  ASSERT_EQ(many.size(), 144u);
  EXPECT_EQ(many[143]["head"], 143);
  EXPECT_EQ(many[143]["channels"][0], "light_magenta");
}

// Runs the route in a started app over HTTP, with the printer's files and the settings file under
// tools_. The base SetUp comes first because app() and tools_ are used after it, and the paths and
// files are in place before the server starts.
class InkSetRoute : public test_support::PrintLogTest {
 protected:
  void SetUp() override {
    PrintLogTest::SetUp();
    web::load_translations(app());
    settings_file_ = tools_.path() / "cfg" / "config.json";
    // Only the folder is made. The file itself appears with the first save, which lets a test take
    // its absence as proof that nothing was saved; settings.set on its own doesn't write it.
    std::filesystem::create_directories(settings_file_.parent_path());
    app().settings.set_path(settings_file_);
    const auto root = tools_.path() / "lab";
    app().settings.set("lab_hmi_paths", Json{{"root", root.string()}});
    // Two addresses make one head: 0 and 1 are head 0 with white twice, and 2 is head 1 with cyan
    // and an empty second slot.
    test::write_file(root / "Tarnel" / "config_one" / "HeadsConfiguration.xml",
                     "<h><add id='1' color='white' headaddress='0'/><add id='2' color='white' headaddress='1'/>"
                     "<add id='3' color='cyan' headaddress='2'/></h>");
    // The disabled Primer channel makes the detected primer false, so a posted primer of false
    // adds no difference.
    test::write_file(root / "ProgramData" / "INX" / "JetINX End Shooter Ink System" / "inksystem.xml",
                     "<s><InkChannel name='0' enable='false' color='Primer'/></s>");
    ta_.start();
  }
  // Returns the status and the body as JSON, or the raw text as a JSON string when it doesn't
  // parse, so a failing check can still print it. No answer gives 0 and null. EXPECT_TRUE is used
  // since the fatal ASSERT macros only work in functions that return void. For GET the body and
  // type are ignored.
  std::pair<int, Json> call(const std::string& method, const std::string& body = "",
                            const std::string& type = "application/json") {
    auto cli = ta_.client();
    auto res = method == "GET" ? cli->Get("/api/printer/ink-set")
                               : cli->Post("/api/printer/ink-set", {{"Origin", "http://127.0.0.1:" + std::to_string(ta_.port())}},
                                           body, type.c_str());
    EXPECT_TRUE(res);
    if (!res) return {0, Json()};
    auto parsed = util::lenient_parse(res->body);
    return {res->status, parsed ? *parsed : Json(res->body)};
  }
  std::filesystem::path settings_file_;
};

TEST_F(InkSetRoute, ConfirmThenRead) {
  auto [status, body] = call("GET");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["available"], true);
  EXPECT_TRUE(body["saved"].is_null());
  EXPECT_EQ(body["differs"], false);
  EXPECT_EQ(body["heads"].size(), 2u);

  // Head 1 holds cyan and a filler; the operator says cyan and nothing, head 0 off.
  std::tie(status, body) = call("POST", R"({"heads": [{"head": 1, "channels": ["cyan", null], "on": true},
      {"head": 0, "channels": ["white", "white"], "on": false}], "primer": false, "source": "detected"})");
  ASSERT_EQ(status, 200) << body;
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["saved"]["heads"][0]["head"], 0);
  // The per-ink list is worked out from the heads: white sits only on head 0, which is off, so it
  // is disabled with 0 channels, while cyan has one slot on one head. Inks on no head are left
  // out.
  EXPECT_EQ(body["saved"]["channels"], Json::parse(R"([{"name": "white", "enabled": false, "channels": 0, "heads": 0},
      {"name": "cyan", "enabled": true, "channels": 1, "heads": 1}])"));
  // Head 1 matches because the detected filler slot compares as null, like the null that was
  // posted. Head 0 differs only in on.
  ASSERT_EQ(body["differences"].size(), 1u) << body["differences"];
  EXPECT_EQ(body["differences"][0]["head"], 0);
  EXPECT_EQ(body["differs"], true);
  const Json stored = app().settings.get("ink_set");
  EXPECT_EQ(stored["source"], "detected");
  EXPECT_EQ(stored["confirmed_at"].get<std::string>().size(), 20u);
  EXPECT_EQ(util::parse_json(test::read_file(settings_file_).value_or(""))["ink_set"], stored);

  auto [gstatus, again] = call("GET");
  ASSERT_EQ(gstatus, 200);
  // Apart from ok the POST reply is the same payload as a GET, so a client can redraw from it
  // without asking again.
  body.erase("ok");
  EXPECT_EQ(again, body);
}

TEST_F(InkSetRoute, RefusedBodiesStoreNothing) {
  // Gives the refusals a set to lose: its primer of true must still be there after the loop.
  app().settings.set("ink_set", Json{{"heads", Json::array()}, {"primer", true}, {"source", "manual"}});
  const struct {
    const char* body;
    const char* type;
    const char* field;
  } cases[] = {{"", "application/json", "body"},
               {"heads=1", "application/x-www-form-urlencoded", "body"},
               {"{not json", "application/json", "body"},
               {R"({"heads": [{"head": 0, "channels": ["white", "teal"], "on": true}], "primer": true, "source": "manual"})",
                "application/json", "heads[0].channels[1]"}};
  for (const auto& c : cases) {
    auto [status, body] = call("POST", c.body, c.type);
    EXPECT_EQ(status, 400) << c.body;
    EXPECT_EQ(body["code"], "ink_set_invalid");
    EXPECT_EQ(body["field"], c.field);
    EXPECT_NE(body["error"].get<std::string>().find(c.field), std::string::npos) << body;
    EXPECT_EQ(body["error"].get<std::string>().find("{field}"), std::string::npos);
  }
  EXPECT_EQ(app().settings.get("ink_set")["primer"], true);
  EXPECT_FALSE(std::filesystem::exists(settings_file_));
}

// Whatever the route stores it takes back: a per-ink body is stored only when its heads fit the
// head form, and the stored heads posted again are accepted as they stand.
TEST_F(InkSetRoute, StoredSetIsAcceptedWhenPostedBack) {
  // Each ink at 32 slots fills 16 heads, so the number of inks sets the number of heads: 5 give
  // 80, over the limit of 64, and 4 give 64, just within it.
  auto legacy_body = [](size_t inks) {
    Json channels = Json::array();
    for (size_t i = 0; i < inks; ++i) channels.push_back({{"name", INK_PALETTE[i]}, {"enabled", true}, {"channels", 32}});
    return Json{{"channels", channels}, {"primer", false}, {"source", "manual"}}.dump();
  };
  auto [status, body] = call("POST", legacy_body(5));  // 80 heads
  EXPECT_EQ(status, 400) << body;
  // The field is channels, the key the client sent, although it is the heads worked out from it
  // that are too many.
  EXPECT_EQ(body["field"], "channels");
  EXPECT_TRUE(app().settings.get("ink_set").is_null());

  std::tie(status, body) = call("POST", legacy_body(4));  // 64 heads, numbered 0 to 63
  ASSERT_EQ(status, 200) << body;
  const Json stored = app().settings.get("ink_set");
  ASSERT_EQ(stored["heads"].size(), static_cast<size_t>(INK_MAX_HEADS));
  EXPECT_EQ(stored["heads"].back()["head"], INK_MAX_HEADS - 1);

  Json again = stored;
  again.erase("confirmed_at");
  std::tie(status, body) = call("POST", again.dump());
  ASSERT_EQ(status, 200) << body;
  // Only the heads are compared, because confirmed_at is set afresh on each accepted post.
  EXPECT_EQ(app().settings.get("ink_set")["heads"], stored["heads"]);
}

TEST_F(InkSetRoute, FailedSaveKeepsThePreviousSet) {
  const Json previous{{"channels", Json::array({{{"name", "white"}, {"enabled", true}, {"channels", 2}}})}, {"primer", true}};
  app().settings.set("ink_set", previous);
  // A settings file whose folder is a plain file cannot be written.
  test::write_file(tools_.path() / "blocker", "x");
  app().settings.set_path(tools_.path() / "blocker" / "config.json");
  auto [status, body] = call("POST", R"({"heads": [], "primer": false, "source": "manual"})");
  EXPECT_EQ(status, 500) << body;
  EXPECT_TRUE(body.is_object() && body.contains("error")) << body;
  // The new set must not stay in memory after the failed save, or a GET would show a confirmation
  // that a restart loses.
  EXPECT_EQ(app().settings.get("ink_set"), previous);
  auto [gstatus, shown] = call("GET");
  ASSERT_EQ(gstatus, 200);
  // The previous set has channels but no heads, so the read marks it as legacy.
  EXPECT_EQ(shown["saved"]["legacy"], true);
}

TEST_F(InkSetRoute, StoredSetOfAnyShapeNeverBreaksTheRead) {
  // The shapes are a string, an array, heads that are a bare number, have a text number or lack
  // one, and null heads beside broken channels. They are set directly and so bypass the parser, as
  // a settings file edited by hand could.
  for (const Json& stored : {Json("x"), Json::array(), Json{{"heads", Json::array({1, {{"head", "a"}}, {{"on", true}}})}},
                             Json{{"heads", nullptr}, {"channels", Json::array({"x", {{"channels", "lots"}}})}}}) {
    app().settings.set("ink_set", stored);
    auto [status, body] = call("GET");
    EXPECT_EQ(status, 200) << stored << body;
  }
}


// The settings card in headless Chromium: it shows the detected heads for confirmation and the
// differences from the confirmed set, without script errors.
TEST_F(InkSetRoute, SettingsCardShowsHeadsAndDifferences) {
  if (test::chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  app().settings.set("ink_set", Json::parse(R"({"heads": [{"head": 0, "channels": ["white", "cyan"], "on": true}],
      "primer": false, "source": "manual", "confirmed_at": "2026-01-02T03:04:05Z"})"));
  // The saved set has head 0 with white and cyan against the printer's white twice, and no head 1,
  // so the card has one changed and one missing head to show.
  const auto r = test::dump_dom(ta_.port(), "/#ink-set");
  ASSERT_TRUE(r.ok()) << r.error << r.err;
  EXPECT_EQ(r.out.find("data-script-errors=\""), std::string::npos) << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("Head 0: printer white + white, confirmed white + cyan"), std::string::npos) << r.out;
  // An empty slot is shown as an en dash, and a head that was never confirmed gets its own
  // wording.
  EXPECT_NE(r.out.find("Head 1: printer cyan + –, confirmed no such head"), std::string::npos);
  EXPECT_NE(r.out.find("data-index=\"0\""), std::string::npos);
}

}  // namespace
}  // namespace tollmark::hmi
