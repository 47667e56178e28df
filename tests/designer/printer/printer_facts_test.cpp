// The printer facts over HTTP: the preset standing for the printer (job history, then printer
// profiles, else generic) and the inks with primer from the model when the HMI says nothing.
#include <gtest/gtest.h>

#include "../designer_fixture.hpp"
#include "db/schema.hpp"
#include "designer/printer/printer_facts.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/icc_profiles.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// Checks which preset stands for the printer and whether the primer is taken from the HMI's files
// or from the machine model. The fixture builds a fake RIP tree with one preset folder that has a
// printer profile and one that has none, and tests store preset records pointing at them. Job rows
// in the database steer the choice: the newest job naming a known preset wins, then the first
// preset with a profile, then "generic". The facts are read by direct calls, over HTTP and from
// the rendered editor page, and a separate suite feeds hand-made ink sets to the primer rule
// alone.
class PrinterFactsTest : public DesignerTest {
 protected:
  void SetUp() override {
    DesignerTest::SetUp();
    rip_ = std::make_unique<FakeRipTree>(rip_dir_.path());
    // Preset "with" has a printer profile, "without" has none.
    rip_->add_preset_with_profile("With", "Z", cmyk_output_icc("Zond"));
    rip_->add_preset("Without");
  }
  void presets(const Json& list) { app().settings.set("presets", list); }
  // A function and not a constant, because the folder text comes from rip_, which exists only
  // after SetUp. The raw name is a second name by which a job can refer to this preset.
  Json with() { return {{"id", "with"}, {"name", "Glossy"}, {"raw_name", "RAW_GLOSSY"}, {"folder", rip_->folder_text("With")}}; }
  Json without() { return {{"id", "without"}, {"name", "Matte"}, {"folder", rip_->folder_text("Without")}}; }
  // Only the order of the timestamps matters, so tests pass small numbers. The connection is
  // opened and released within the call.
  void job(const std::string& id, double ts, const Json& preset_name) {
    auto conn = db::get_db(app());
    conn.execute("INSERT INTO jobs (id, timestamp, filename, status, preset_name) VALUES (?, ?, ?, 'ok', ?)",
                 {id, ts, id + ".pdf", preset_name});
  }
  // Declared before rip_, so it is destroyed after it and the folder outlives the tree built in
  // it.
  TempDir rip_dir_;
  std::unique_ptr<FakeRipTree> rip_;
};

TEST_F(PrinterFactsTest, ProfilePresetFromJobsThenProfilesElseGeneric) {
  // A job that names a preset outweighs a profile: with Glossy at 1 and Matte at 2 the answer is
  // "without", although only the other has a profile. Jobs naming no stored preset are passed
  // over, so with nothing usable at 3 and 2 the job at 1 decides.
  struct Case {
    const char* name;
    Json presets;
    std::vector<std::pair<double, Json>> jobs;  // timestamp, preset name
    std::string expected;
  } cases[] = {
      {"no presets", Json::array(), {{5, "Glossy"}}, "generic"},
      {"only presets outside the id form", Json::array({{{"id", "has space"}, {"name", "Glossy"}}}), {{5, "Glossy"}},
       "generic"},
      {"newest job decides without a profile", Json::array({with(), without()}), {{1, "Glossy"}, {2, "Matte"}},
       "without"},
      {"an older job matches when the newest does not", Json::array({with(), without()}),
       {{1, "Glossy"}, {2, "Unknown"}, {3, ""}}, "with"},
      {"raw name decides", Json::array({without(), with()}), {{1, "RAW_GLOSSY"}}, "with"},
      {"no job matches: first with a profile", Json::array({without(), with()}), {{1, "Other"}}, "with"},
      {"neither has a profile", Json::array({without()}), {}, "generic"},
      {"same name twice: the later preset", Json::array({with(), {{"id", "second"}, {"name", "Glossy"}}}),
       {{1, "Glossy"}}, "second"},
  };
  // Runs on across the cases, so job ids stay unique.
  int n = 0;
  for (const auto& c : cases) {
    auto conn = db::get_db(app());
    conn.execute("DELETE FROM jobs");
    // Closed before job() opens its own connection to the same database.
    conn.close();
    presets(c.presets);
    for (const auto& [ts, name] : c.jobs) job("j" + std::to_string(n++), ts, name);
    EXPECT_EQ(designer::designer_printer_profile_id(app()), c.expected) << c.name;
  }
}

TEST_F(PrinterFactsTest, FactsOverHttpWithPrimerFromTheModel) {
  presets(Json::array({with()}));
  // No job is stored, so the profile decides the preset. Of these machines only Tarnel has primer
  // by its model, and with no machine set the model is null and the primer false.
  struct Case {
    const char* machine;
    Json model;
    bool primer;
  } cases[] = {{"Tarnel", "Tarnel", true}, {"Osvik", "Osvik", false}, {"", nullptr, false}};
  start();
  for (const auto& c : cases) {
    app().settings.set("machine", c.machine);
    auto r = call("GET", "/api/designer/printer");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["model"], c.model) << c.machine;
    EXPECT_EQ(r.body["primer"], c.primer) << c.machine;
    EXPECT_EQ(r.body["primer_state"], "unknown");
    EXPECT_EQ(r.body["primer_source"], "model");
    Json inks = Json::array({"c", "m", "y", "k", "w", "v"});
    // The primer ink is added at the end, after the six that are listed for each machine here.
    if (c.primer) inks.push_back("p");
    EXPECT_EQ(r.body["inks"], inks) << c.machine;
    EXPECT_EQ(r.body["profile_id"], "with");
    EXPECT_TRUE(r.body["online"].is_boolean());
    EXPECT_TRUE(r.body["name"].is_string());
  }
}

TEST_F(PrinterFactsTest, PrimerStateFromTheHmiOverTheModel) {
  presets(Json::array({with()}));
  const std::string white = "<h><add id='1' color='white' headaddress='0'/></h>";
  // Each row contradicts the model: Osvik has no primer by itself but its heads show one, and
  // Tarnel is the reverse. In the last row the ink system has a primer channel enabled that no
  // head carries; this counts as no primer, yet the HMI remains the source.
  struct Case {
    const char* state;
    const char* machine;
    std::string heads;
    std::string ink_system;  // empty: no ink-system file
    bool primer;
  } cases[] = {
      {"on", "Osvik", "<h><add id='1' color='primer' headaddress='0'/><add id='2' color='white' headaddress='1'/></h>", "",
       true},
      {"off", "Tarnel", white, "", false},
      {"misconfigured", "Brenmar 360m", white, "<s><InkChannel name='0' enable='true' color='Primer'/></s>", false},
  };
  start();
  for (const auto& c : cases) {
    // A folder of its own for each case, so no file of the row before is picked up.
    const fs::path dir = rip_dir_.path() / "hmi" / c.state;
    write_file(dir / "HeadsConfiguration.xml", c.heads);
    if (!c.ink_system.empty()) write_file(dir / "inksystem.xml", c.ink_system);
    app().settings.set("machine", c.machine);
    // The paths are set even where no file was written, as for the head omission file; the state
    // must come out without it.
    app().settings.set("lab_hmi_paths", Json{{"heads_config", (dir / "HeadsConfiguration.xml").string()},
                                             {"ink_system", (dir / "inksystem.xml").string()},
                                             {"head_omission", (dir / "HeadOmission.xml").string()}});
    auto r = call("GET", "/api/designer/printer");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["primer_state"], c.state);
    EXPECT_EQ(r.body["primer_source"], "hmi") << c.state;
    EXPECT_EQ(r.body["primer"], c.primer) << c.state;
    // Without primer the list ends with "v", so the last entry alone tells the two apart.
    EXPECT_EQ(r.body["inks"].back(), c.primer ? "p" : "v") << c.state;
  }
}

// The editor shows the printer's facts and starts its colour choice on the printer's preset, here
// the second one: the first has no profile and no job names either.
TEST_F(PrinterFactsTest, EditorPageShowsThePrinterAndStartsOnItsPreset) {
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  // The preset without a profile comes first, so a page that simply took its first option would
  // show the wrong one.
  presets(Json::array({without(), with()}));
  app().settings.set("machine", "Tarnel");
  app().settings.set("printer_name", "Line 2");
  // Waits until both texts are filled in, then hands four values joined by "|" to done(): the
  // printer text, the chosen preset, the first option and the profile text. They are read back
  // below from the page's data-e2e attribute.
  drive_page(R"JS(
    waitFor('printer', function () { return $('printer-facts').textContent && $('profile-facts').textContent; },
            function () {
      var sel = $('profile-choice');
      done([$('printer-facts').textContent, sel.value, sel.options[0].value, $('profile-facts').textContent].join('|'));
    });
  )JS");
  start();
  // Whether the RIP is running depends on the machine the test runs on, so the expected text is
  // built from what the server reports.
  const Json facts = call("GET", "/api/designer/printer").body;
  ASSERT_EQ(facts["profile_id"], "with");
  const std::string dom = page_dom(ta_.port(), "/designer/");
  const std::string rip = facts["online"] == true ? "running" : "not running";
  EXPECT_EQ(dom_attribute(dom, "data-e2e"), "Printer Line 2 (Tarnel), RIP " + rip +
                                                ". Inks: c m y k w v p; primer as the model has it.|with|without|Zond (Z.Icc)")
      << dom.substr(dom.find("<section id=\"colour\">"), 1500);
}

// The ink set as read_ink_set gives it; the HMI decides only with a known primer state.
TEST(PrinterPrimer, FromTheHmiOnlyWithAKnownState) {
  const Json on = {{"available", true}, {"primer", {{"state", "on"}}}};
  // The HMI decides only if available is the boolean true and the state is a known text; "true" as
  // text or a state of 1 falls back to the model. The model may be missing altogether, which gives
  // no primer unless the HMI says on.
  struct Case {
    const char* name;
    std::optional<std::string> model;
    Json ink_set;
    bool primer;
    std::string source;
  } cases[] = {
      {"ink set without a primer record, Osvik", "Osvik", {{"available", true}}, false, "model"},
      {"ink set without a primer record, Tarnel", "Tarnel", {{"available", true}}, true, "model"},
      {"primer record null", "Osvik", {{"available", true}, {"primer", nullptr}}, false, "model"},
      {"primer record without a state", "Osvik", {{"available", true}, {"primer", {{"channels", 2}}}}, false, "model"},
      {"an unknown state", "Brenmar 360m", {{"available", true}, {"primer", {{"state", "unknown"}}}}, true, "model"},
      {"a state that is no text", "Osvik", {{"available", true}, {"primer", {{"state", 1}}}}, false, "model"},
      {"state on but the ink set not available", "Osvik", {{"available", false}, {"primer", {{"state", "on"}}}}, false,
       "model"},
      {"available as text", "Osvik", {{"available", "true"}, {"primer", {{"state", "on"}}}}, false, "model"},
      {"no ink set", std::nullopt, Json::object(), false, "model"},
      {"the HMI says on", std::nullopt, on, true, "hmi"},
      {"the HMI says off on a Tarnel", "Tarnel", {{"available", true}, {"primer", {{"state", "off"}}}}, false, "hmi"},
  };
  for (const auto& c : cases) {
    const auto p = designer::designer_printer_primer(c.model, c.ink_set);
    EXPECT_EQ(p.primer, c.primer) << c.name;
    EXPECT_EQ(p.source, c.source) << c.name;
    // When the model decides, the state is reported as unknown even if the ink set said "on". The
    // state is looked up only in rows decided by the HMI, as others may lack the member and
    // operator[] on a const Json requires it to exist.
    EXPECT_EQ(p.state, c.source == "hmi" ? c.ink_set["primer"]["state"].get<std::string>() : "unknown") << c.name;
  }
}

}  // namespace
}  // namespace tollmark::test
