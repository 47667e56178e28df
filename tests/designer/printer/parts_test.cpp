// The designer's parts catalogue over HTTP: printer parts from the part library (order, hidden
// folders, part files, media types and presets), confirmed sizes and when they lapse, templates
// created, changed and deleted, the body checks, the two files' format and their lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "../designer_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

// Exercises the designer's parts endpoints by sending HTTP requests and then comparing the replies
// with the JSON left on disk. Printer parts come from folders in a temporary library, while
// templates.json and parts.json under data_root() hold the templates and the confirmed sizes.
// Tests arrange folders, settings or stored files, call start(), and go through call(), list() or
// create(). Several tests edit the stored files, the library or the settings while the server is
// running, so they also rely on the next request seeing the new state. The later tests inject read
// and write errors and race requests against one another to check that stored records survive.
Json load_json(const fs::path& path) { return Json::parse(read_text(path)); }

// Gives each test its own part library next to the designer's data folder. The helpers return
// replies or plain JSON and leave the judgement to the test, except list(), which also expects
// status 200.
class PartsTest : public DesignerTest {
 protected:
  // The base SetUp runs first, so that the library root is set on top of whatever it prepares. A
  // test that needs another root, such as one that does not exist, overwrites the setting
  // afterwards.
  void SetUp() override {
    DesignerTest::SetUp();
    app().settings.set("autoprep_parts_root", parts_.path().string());
  }
  // One folder directly under the root is one printer part. With a line given, the folder also
  // gets a part file of the same name, so part("Mug", line) writes Mug/Mug.KSJ; without one the
  // part has no file to take sizes from. Calling it for a folder that exists already does no harm.
  fs::path part(const std::string& name, const std::string& ksj_line = "") {
    const fs::path dir = parts_.path() / name;
    fs::create_directories(dir);
    if (!ksj_line.empty()) write_file(dir / (name + ".KSJ"), ksj_line + "\r\n");
    return dir;
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value. A reply that is
  // no JSON object yields an empty array, so the caller fails on its own comparison instead of on
  // an exception.
  Json list() {
    auto r = call("GET", "/api/designer/parts");
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.is_object() ? r.body["parts"] : Json::array();
  }
  // Keeps the order of the reply, which is what the order checks compare.
  static std::vector<std::string> ids(const Json& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.push_back(p["id"]);
    return out;
  }
  Json sizes(double d, double total, double print) {
    return {{"max_diameter_mm", d}, {"total_height_mm", total}, {"print_height_mm", print}};
  }
  // Members of extra are laid over the valid 80 / 100 / 90 body and win over it, the name
  // included. That is how create("Equal", sizes(10, 10, 10)) replaces all three sizes.
  JsonReply create(const std::string& name, Json extra = Json::object()) {
    Json body = sizes(80, 100, 90);
    body["name"] = name;
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return call("POST", "/api/designer/parts", body.dump());
  }
  TempDir parts_;
};

TEST_F(PartsTest, PrinterPartsThenTemplatesInOrder) {
  start();
  // Nothing yet: an empty list.
  app().settings.set("autoprep_parts_root", (parts_.path() / "absent").string());
  // A root that doesn't exist is answered with 200 and an empty list, not with an error. The
  // setting is changed back on the running server and counts from the next request.
  EXPECT_EQ(list(), Json::array());
  app().settings.set("autoprep_parts_root", parts_.path().string());

  // Made out of order on purpose, so the sorted reply can't come from creation order. The last
  // three are system or hidden folders and must not turn up as parts; the volume folder is spelled
  // in capitals here and is still left out.
  for (const char* name : {"gamma", "beta", "Alpha", ".cache", "$RECYCLE", "SYSTEM VOLUME INFORMATION"}) part(name);
  // A part file lying in the root itself makes no part, as only folders count.
  write_file(parts_.path() / "loose.KSJ", "KSJ,x,0,10,10");
  // Templates as stored: seq 5, two with seq 1 (listed by id), one without seq (0).
  Json tpl = {{"name", "T"}, {"max_diameter_mm", 1.0}, {"total_height_mm", 2.0}, {"print_height_mm", 2.0},
              {"updated_at", "2026-01-01T00:00:00Z"}};
  // Written straight to the file, since templates created over HTTP get their seq from the server
  // and could not produce the tie or the gap needed here.
  Json templates = Json::object();
  for (auto [id, seq] : std::vector<std::pair<std::string, int>>{
           {"tpl:00000000000b", 1}, {"tpl:00000000000a", 5}, {"tpl:00000000000c", 1}, {"tpl:00000000000d", -1}}) {
    templates[id] = tpl;
    // The -1 is only this loop's sign for leaving seq out of the record; it is not stored.
    if (seq >= 0) templates[id]["seq"] = seq;
  }
  write_file(data_root() / "templates.json", templates.dump());

  const Json parts = list();
  // Printer parts come before the templates. The templates then sort by seq and id: d counts as 0,
  // b and c share 1, and a has 5.
  EXPECT_EQ(ids(parts), (std::vector<std::string>{"Alpha", "beta", "gamma", "tpl:00000000000d", "tpl:00000000000b",
                                                  "tpl:00000000000c", "tpl:00000000000a"}));
  // The first template, d, was stored without units, media or a confirmation time. It reads as
  // millimetres with an empty media list, and its updated_at serves as confirmed_at.
  const Json& t = parts[3];
  EXPECT_EQ(t["source"], "template");
  EXPECT_EQ(t["sizes_confirmed"], true);
  EXPECT_EQ(t["media_types"], Json::array());
  EXPECT_EQ(t["sizes"]["confirmed_at"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(t["units"], "mm");

  // A new template follows the largest stored seq.
  auto r = create("Next");
  ASSERT_EQ(r.status, 201) << r.raw;
  // The largest stored seq is 5, so the new one gets 6. Counting the four stored templates would
  // have given 5 and a tie with a.
  EXPECT_EQ(load_json(data_root() / "templates.json")[r.body["id"].get<std::string>()]["seq"], 6);
}

// A folder as a Windows setting may write it: backslashes, upper case, a trailing separator.
std::string windows_form(const fs::path& p) {
  std::string s = p.string() + "\\";
  // The cast is needed because toupper is undefined for a negative char. As an example,
  // /tmp/lib/Mug comes out as \TMP\LIB\MUG\.
  for (char& c : s) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST_F(PartsTest, PrinterPartEntryFromItsPartFileAndSettings) {
  // The second field is read as the part number, the fourth as the length and the fifth as the
  // diameter. Both measures have three decimals so that the rounding in the reply shows.
  part("Mug", "KSJ,MUG-11,3,100.004,80.456,0");
  // Beside the folder's own Mug.KSJ, another part file is left alone whatever the listing order.
  for (const char* other : {"another.ksj", "other.ksj", "zz.KSJ"})
    write_file(parts_.path() / "Mug" / other, "KSJ,OTHER,0,300,30");
  // Neither file carries the folder's name and either may be listed first, so the test checks only
  // that Bottle takes its source from a part file, not which sizes it got.
  write_file(part("Bottle") / "other.ksj", "KSJ,B,0,200,70");
  write_file(parts_.path() / "Bottle" / "second.KSJ", "KSJ,B,0,999,999");
  write_file(part("Flat") / "Flat.KSJ", "KSJ,F,0,0,50");  // a zero length is no part file
  // Two media types point at the Mug folder in different spellings, one with slashes and one in
  // the Windows form. Both must match, so folders are compared without regard to case, separator
  // style or a trailing separator.
  app().settings.set("media_printer_folders",
                     Json{{"mug b", windows_form(parts_.path() / "MUG")},
                          {"Mug a", parts_.path().string() + "/Mug"},
                          {"other", parts_.path().string() + "/Bottle"},
                          {"empty", ""}});
  // A preset can name its part in two ways: p1 through the assigned_categories list and p2 through
  // the single category member.
  app().settings.set("presets", Json::array({{{"id", "p1"}, {"name", "Glossy"}, {"assigned_categories", {"Mug"}}},
                                             {{"id", "p2"}, {"name", "Matte"}, {"category", "Bottle"}}}));
  start();
  const Json parts = list();
  ASSERT_EQ(ids(parts), (std::vector<std::string>{"Bottle", "Flat", "Mug"}));
  const Json& mug = parts[2];
  EXPECT_EQ(mug["source"], "ksj");
  // Replies carry their members sorted.
  EXPECT_EQ(mug["ksj"], Json({{"circumference_in", 9.951}, {"height_in", 3.937}, {"length_mm", 100.0},
                              {"max_diameter_mm", 80.46}, {"part_number", "MUG-11"}}));
  // Both heights are proposed from the one length in the part file, so the printable height starts
  // out equal to the total.
  EXPECT_EQ(mug["prefill"], Json({{"max_diameter_mm", 80.46}, {"print_height_mm", 100.0}, {"total_height_mm", 100.0}}));
  EXPECT_EQ(mug["media_types"], Json({"Mug a", "mug b"}));
  EXPECT_EQ(mug["presets"], Json({"p1"}));
  // Values from a part file are only a proposal. Until somebody confirms, sizes stays null even
  // though prefill is complete.
  EXPECT_EQ(mug["sizes_confirmed"], false);
  EXPECT_TRUE(mug["sizes"].is_null());
  EXPECT_EQ(mug["units"], "mm");
  EXPECT_TRUE(mug["material"].is_null());
  // Bottle: no Bottle.KSJ, so the first part file of the listing (one of two).
  EXPECT_EQ(parts[0]["source"], "ksj");
  EXPECT_EQ(parts[0]["presets"], Json({"p2"}));
  // Flat has a file, but its length of 0 rules it out, so the part is listed like one without a
  // file and has nothing to prefill.
  EXPECT_EQ(parts[1]["source"], "typed");
  EXPECT_TRUE(parts[1]["ksj"].is_null());
  EXPECT_TRUE(parts[1]["prefill"].is_null());
}

TEST_F(PartsTest, ConfirmedSizesLapseWhenThePartFileChanges) {
  const fs::path mug = part("Mug", "KSJ,M,0,100.004,80");
  part("Plain");
  start();
  // The printable height equals the total height, which is allowed; only a larger one is refused.
  auto body = sizes(80, 100, 100);
  body["units"] = "in";  // confirm ignores the extras
  auto r = call("POST", "/api/designer/parts/Mug/confirm", body.dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["sizes_confirmed"], true);
  EXPECT_EQ(r.body["units"], "mm");
  EXPECT_EQ(r.body["sizes"]["max_diameter_mm"], 80.0);
  EXPECT_TRUE(r.body["sizes"]["confirmed_at"].is_string());
  Json stored = load_json(data_root() / "parts.json")["Mug"];
  // The record remembers the length and diameter the part file had at confirmation, rounded to two
  // decimals. Later listings hold the current file against these values to decide whether the
  // confirmation still stands.
  EXPECT_EQ(stored["ksj"], Json({{"length_mm", 100.0}, {"max_diameter_mm", 80.0}}));
  EXPECT_FALSE(stored.contains("units"));

  // The stored length is 100.0. A file saying 100.001 still rounds to that and stays confirmed,
  // 100.02 differs and lapses, and an empty line stands for deleting the file, which lapses too.
  struct Case {
    const char* line;
    bool confirmed;
  } cases[] = {{"KSJ,M,0,100.001,80", true}, {"KSJ,M,0,100.02,80", false}, {"", false}};
  for (const auto& c : cases) {
    if (*c.line)
      write_file(mug / "Mug.KSJ", c.line);
    else
      fs::remove(mug / "Mug.KSJ");
    // Mug sorts before Plain, so it is the first entry.
    const Json entry = list()[0];
    EXPECT_EQ(entry["sizes_confirmed"], c.confirmed) << c.line;
    // A lapse clears the flag only; the sizes confirmed earlier are still in the reply.
    EXPECT_EQ(entry["sizes"]["total_height_mm"], 100.0) << c.line;
  }

  // A part without a part file stays confirmed while it has none; PUT confirms a part never confirmed.
  r = call("PUT", "/api/designer/parts/Plain", sizes(50, 60, 40).dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["sizes_confirmed"], true);
  stored = load_json(data_root() / "parts.json");
  // The missing part file is recorded as null, and that is what a later listing has to find again
  // for the sizes to stay confirmed.
  EXPECT_TRUE(stored["Plain"]["ksj"].is_null());
  EXPECT_TRUE(stored["Plain"]["confirmed_at"].is_string());
  // Storing Plain must carry over the other records of the file.
  EXPECT_TRUE(stored.contains("Mug"));
  // PUT keeps the keys the record had and takes the extras.
  body = sizes(50, 60, 40);
  body["material"] = "steel";
  r = call("PUT", "/api/designer/parts/Plain", body.dump());
  EXPECT_EQ(r.body["material"], "steel");
  // A printer part takes no name in the body, unlike a template. The same body was accepted a
  // moment ago without it, so the refusal can only come from this member.
  body["name"] = "Renamed";
  r = call("PUT", "/api/designer/parts/Plain", body.dump());
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["field"], "name");
}

TEST_F(PartsTest, ConfirmRefusalsCarryTheTextAndTheirCode) {
  part("Mug");
  start();
  // The first two rows have valid sizes, so their 404 comes from the path alone. A template id is
  // not found either, since confirm serves printer parts only.
  struct Case {
    const char* name;
    std::string path, body;
    int status;
    const char* field;  // named in the text, or "" for not found
  } cases[] = {
      {"no folder", "/api/designer/parts/Nope/confirm", sizes(1, 1, 1).dump(), 404, ""},
      {"a template id", "/api/designer/parts/tpl:0123456789ab/confirm", sizes(1, 1, 1).dump(), 404, ""},
      {"not an object", "/api/designer/parts/Mug/confirm", "[1]", 400, "body"},
      {"a size missing", "/api/designer/parts/Mug/confirm", R"({"max_diameter_mm": 5, "total_height_mm": 5})", 400,
       "print_height_mm"},
      {"printable above total", "/api/designer/parts/Mug/confirm", sizes(5, 5, 6).dump(), 400, "print_height_mm"},
  };
  for (const auto& c : cases) {
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Must hold before the checks below, because value() throws on JSON that is not an object.
    ASSERT_TRUE(r.body.is_object()) << c.name << r.raw;
    // A part that is not there is named by its code; a member at fault by its code and its name.
    EXPECT_EQ(r.body.size(), *c.field ? 3u : 2u) << c.name << r.raw;
    // The two members of a not-found reply are error and code; a refused member adds field as the
    // third.
    if (!*c.field) {
      EXPECT_EQ(r.body.value("code", ""), "part_not_found") << c.name << r.raw;
    }
    if (*c.field) {
      EXPECT_NE(r.body["error"].get<std::string>().find(c.field), std::string::npos) << c.name;
      EXPECT_EQ(r.body.value("code", ""), "invalid") << c.name << r.raw;
      EXPECT_EQ(r.body.value("field", ""), c.field) << c.name << r.raw;
    }
  }
  // The file is created by the first successful confirm, so after nothing but refusals it must not
  // exist.
  EXPECT_FALSE(fs::exists(data_root() / "parts.json"));
}

TEST_F(PartsTest, BodyChecksOfTemplates) {
  start();
  // With the blank put in front of it, this name is 81 long and refused. The length is thus
  // counted before trimming, as the trimmed name would be just 80.
  const std::string n80(80, 'n');
  // Limits are checked on the value as sent, before rounding: 2000.004 is refused although it
  // would round to the allowed 2000. Of the three stray keys Beta is reported, because capitals
  // have lower code points than small letters. A fault deep inside shape is named by its dotted
  // path.
  struct Case {
    const char* name;
    Json body;  // over the sizes 80 / 100 / 90 and the name "T"
    const char* field;
    const char* code;
  } cases[] = {
      {"size zero", {{"max_diameter_mm", 0}}, "max_diameter_mm", "invalid"},
      {"size true", {{"total_height_mm", true}}, "total_height_mm", "invalid"},
      {"size as digits", {{"max_diameter_mm", "12"}}, "max_diameter_mm", "invalid"},
      {"size null", {{"print_height_mm", nullptr}}, "print_height_mm", "invalid"},
      {"above the largest", {{"max_diameter_mm", 2000.004}}, "max_diameter_mm", "invalid"},
      {"printable above total", {{"print_height_mm", 100.01}}, "print_height_mm", "invalid"},
      {"stray keys: first by code point", {{"zeta", 1}, {"Beta", 1}, {"alpha", 1}}, "Beta", "invalid"},
      {"name of 81", {{"name", " " + n80}}, "name", "invalid"},
      {"blank name", {{"name", " \t "}}, "name", "invalid"},
      {"name not text", {{"name", 5}}, "name", "invalid"},
      {"units in capitals", {{"units", "MM"}}, "units", "invalid"},
      {"material capitalised", {{"material", "Clear"}}, "material", "invalid"},
      {"shape a list", {{"shape", Json::array()}}, "shape", "invalid"},
      {"shape too large", {{"shape", {{"d", std::string(1048576, 'x')}}}}, "shape", "invalid"},
      {"shape with a path", {{"shape", {{"kind", "cyl"}, {"art", {{"src", "C:\\x.png"}}}}}}, "shape.art.src",
       "path_refused"},
  };
  for (const auto& c : cases) {
    Json body = sizes(80, 100, 90);
    body["name"] = "T";
    // Assigning by key replaces a default or adds a stray member, so what a row leaves out stays
    // valid and can't cause the refusal.
    for (auto it = c.body.begin(); it != c.body.end(); ++it) body[it.key()] = it.value();
    auto r = call("POST", "/api/designer/parts", body.dump());
    EXPECT_EQ(r.status, 400) << c.name << r.raw;
    EXPECT_EQ(r.body["field"], c.field) << c.name;
    EXPECT_EQ(r.body["code"], c.code) << c.name;
  }
  // A size no double holds, or a lone surrogate in the name, is refused at its own field.
  for (const auto& [text, field] : std::vector<std::pair<std::string, std::string>>{
           {R"({"name": "T", "max_diameter_mm": 1e400, "total_height_mm": 100, "print_height_mm": 90})", "max_diameter_mm"},
           {R"({"name": "T", "max_diameter_mm": 80, "total_height_mm": -1E999, "print_height_mm": 90})", "total_height_mm"},
           {R"({"name": "T\ud800", "max_diameter_mm": 80, "total_height_mm": 100, "print_height_mm": 90})", "name"}}) {
    // These bodies are written as text because a Json value could not carry them: 1e400 has no
    // finite double, and dump() can't write half a surrogate pair.
    auto refused = call("POST", "/api/designer/parts", text);
    EXPECT_EQ(refused.status, 400) << text << refused.raw;
    EXPECT_EQ(refused.body["field"], field) << text;
  }
  // Not sent as JSON: the body counts as missing.
  auto r = call("POST", "/api/designer/parts", sizes(1, 1, 1).dump(), {}, "text/plain");
  EXPECT_EQ(r.body["field"], "body");
  // None of the refused bodies above may have left a template file behind.
  EXPECT_FALSE(fs::exists(data_root() / "templates.json"));

  // Accepted: the bounds, rounding, a name of 80 around blanks, nulls kept.
  r = create(" " + std::string(78, 'n') + " ", {{"max_diameter_mm", 2000}, {"total_height_mm", 2.675}, {"print_height_mm", 0.004},
                                 {"material", nullptr}, {"shape", nullptr}, {"units", "in"}});
  ASSERT_EQ(r.status, 201) << r.raw;
  // Two blanks and 78 letters make exactly 80, which passes, and the blanks are gone from the
  // stored name.
  EXPECT_EQ(r.body["name"], std::string(78, 'n'));
  EXPECT_EQ(r.body["sizes"]["max_diameter_mm"], 2000.0);
  // The double nearest to 2.675 lies slightly below it, so it rounds to 2.67 and not to 2.68.
  EXPECT_EQ(r.body["sizes"]["total_height_mm"], 2.67);
  // 0.004 is above zero when checked and only then rounds to 0.0, whereas a size sent as 0 is
  // refused.
  EXPECT_EQ(r.body["sizes"]["print_height_mm"], 0.0);
  // The unit is kept as a label and converts nothing: 2000 sent with inches comes back as 2000.0.
  EXPECT_EQ(r.body["units"], "in");
  EXPECT_TRUE(r.body["material"].is_null());
  r = create("Equal", sizes(10, 10, 10));
  EXPECT_EQ(r.status, 201) << r.raw;
}

TEST_F(PartsTest, TemplateLifeAndTheFileFormat) {
  part("Mug");
  // This folder has the form of a template id. It is there to show further down that such an id is
  // looked up among the templates only, even when a folder of that name exists.
  part("tpl:0123456789ab");
  start();
  auto r = create("Tasse \xC3\xA9t\xC3\xA9", {{"material", "white"}, {"shape", {{"kind", "cone"}, {"top", 1.5}}}});
  ASSERT_EQ(r.status, 201) << r.raw;
  const std::string id = r.body["id"];
  // Four characters of prefix and twelve after it make 16.
  EXPECT_TRUE(id.size() == 16 && id.rfind("tpl:", 0) == 0) << id;
  EXPECT_EQ(r.body["sizes_confirmed"], true);
  EXPECT_EQ(r.body["ksj"], nullptr);

  Json stored = load_json(data_root() / "templates.json")[id];
  const std::string created = stored["created_at"];
  EXPECT_EQ(stored["updated_at"], created);
  EXPECT_EQ(stored["seq"], 1);
  const std::string text = read_text(data_root() / "templates.json");
  const std::string expected = "{\r\n  \"" + id + "\": {\r\n    \"created_at\": \"" + created +
                               "\",\r\n    \"material\": \"white\",\r\n    \"max_diameter_mm\": 80.0,\r\n"
                               "    \"name\": \"Tasse \\u00e9t\\u00e9\",\r\n    \"print_height_mm\": 90.0,\r\n"
                               "    \"seq\": 1,\r\n    \"shape\": {\r\n      \"kind\": \"cone\",\r\n      \"top\": 1.5\r\n"
                               "    },\r\n    \"total_height_mm\": 100.0,\r\n    \"units\": \"mm\",\r\n"
                               "    \"updated_at\": \"" + created + "\"\r\n  }\r\n}";
  EXPECT_EQ(text, expected);

  // An update with only sizes and name keeps the rest; the change time moves.
  Json file = load_json(data_root() / "templates.json");
  // Both times are set back by hand, so the new change time is bound to differ however soon the
  // update follows.
  file[id]["updated_at"] = "2020-01-01T00:00:00Z";
  file[id]["created_at"] = "2020-01-01T00:00:00Z";
  write_file(data_root() / "templates.json", file.dump());
  Json body = sizes(70, 100, 50);
  body["name"] = "Cup";
  r = call("PUT", "/api/designer/parts/" + id, body.dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["name"], "Cup");
  EXPECT_EQ(r.body["material"], "white");
  EXPECT_EQ(r.body["shape"]["kind"], "cone");
  stored = load_json(data_root() / "templates.json")[id];
  EXPECT_EQ(stored["created_at"], "2020-01-01T00:00:00Z");
  EXPECT_NE(stored["updated_at"], "2020-01-01T00:00:00Z");
  // For a template the time of confirmation is the time of its last change.
  EXPECT_EQ(r.body["sizes"]["confirmed_at"], stored["updated_at"]);
  // An update keeps seq, so the template holds its place in the list.
  EXPECT_EQ(stored["seq"], 1);
  EXPECT_EQ(stored["max_diameter_mm"], 70.0);

  // The rows run in order and depend on it: the template must still exist for the first delete of
  // its id and be gone for the second. A printer part is answered with 409 and not 404, as it
  // exists but can't be deleted here. A null code marks the row that succeeds.
  struct Case {
    const char* name;
    std::string method, part;
    int status;
    const char* code;
  } cases[] = {
      {"delete a printer part", "DELETE", "Mug", 409, "hmi_part"},
      {"delete neither template nor part", "DELETE", "Nope", 404, "not_found"},
      {"delete an unstored template id with such a folder", "DELETE", "tpl:0123456789ab", 404, "not_found"},
      {"update an unstored template id with such a folder", "PUT", "tpl:0123456789ab", 404, "not_found"},
      {"update neither template nor part", "PUT", "Nope", 404, "not_found"},
      {"delete the template", "DELETE", id, 200, nullptr},
      {"delete it again", "DELETE", id, 404, "not_found"},
  };
  for (const auto& c : cases) {
    r = call(c.method, "/api/designer/parts/" + c.part, c.method == "PUT" ? body.dump() : "");
    EXPECT_EQ(r.status, c.status) << c.name << r.raw;
    if (c.code) {
      EXPECT_EQ(r.body["code"], c.code) << c.name;
    } else {
      EXPECT_EQ(r.body, Json({{"deleted", true}, {"id", id}})) << c.name;
    }
  }
  EXPECT_EQ(call("DELETE", "/api/designer/parts/Mug").body["field"], "part");
  // Deleting the last template leaves an empty object in the file; the file itself stays.
  EXPECT_EQ(read_text(data_root() / "templates.json"), "{}");
  EXPECT_TRUE(fs::is_directory(parts_.path() / "Mug"));
}

TEST_F(PartsTest, DamagedFilesReadEmptyAndAFailedWriteKeepsTheFile) {
  part("Mug");
  // Valid JSON of the wrong kind, an array where an object belongs, while the template file starts
  // with a UTF-8 byte order mark. Neither may break the listing, which shows just the folder.
  write_file(data_root() / "parts.json", "[1, 2]");
  write_file(data_root() / "templates.json", "\xEF\xBB\xBF{\"tpl:00000000000a\": {}}");
  start();
  const Json parts = list();
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0]["sizes_confirmed"], false);
  auto r = call("POST", "/api/designer/parts/Mug/confirm", sizes(1, 1, 1).dump());
  ASSERT_EQ(r.status, 200) << r.raw;
  // A file whose content is damaged counts as empty, so the confirm goes through and replaces the
  // array with a proper object.
  EXPECT_TRUE(load_json(data_root() / "parts.json").contains("Mug"));

  // A write to the designer's folder fails: 500, the file as it was.
  const std::string before = read_text(data_root() / "parts.json");
  // From here writes in the data folder fail with EIO. The refused body has sizes of 2 against the
  // stored 1, so a partly or wrongly written file would differ from the text kept before.
  ta_.faults().fail_writes_under(data_root(), EIO);
  r = call("POST", "/api/designer/parts/Mug/confirm", sizes(2, 2, 2).dump());
  // Lifted before the checks, so that the reads and the request after it run normally.
  ta_.faults().stop_failing();
  EXPECT_EQ(r.status, 500) << r.raw;
  EXPECT_EQ(read_text(data_root() / "parts.json"), before);
  EXPECT_EQ(call("GET", "/api/designer/parts").status, 200);
}

TEST_F(PartsTest, ACatalogueThatCannotBeReadIsNeverWrittenOver) {
  part("Mug");
  part("Plain");
  start();
  ASSERT_EQ(call("POST", "/api/designer/parts/Mug/confirm", sizes(1, 1, 1).dump()).status, 200);
  const std::string before = read_text(data_root() / "parts.json");
  // Unlike damaged content, a read error must not count as an empty file. Otherwise storing Plain
  // would write a file with Plain alone and lose the confirmed Mug.
  ta_.faults().fail_reads_under(data_root() / "parts.json", EIO);
  for (const char* method : {"POST", "PUT"}) {
    // Compares as std::string, since two char pointers would be compared by address. Both ways to
    // confirm a part are tried.
    const std::string path = std::string("/api/designer/parts/Plain") + (method == std::string("POST") ? "/confirm" : "");
    auto r = call(method, path, sizes(2, 2, 2).dump());
    EXPECT_EQ(r.status, 500) << method << " " << r.raw;
  }
  // The listing fails as well, instead of showing Mug as unconfirmed.
  EXPECT_EQ(call("GET", "/api/designer/parts").status, 500);
  ta_.faults().stop_failing();
  EXPECT_EQ(read_text(data_root() / "parts.json"), before);
  EXPECT_EQ(list()[0]["sizes_confirmed"], true);
}

TEST_F(PartsTest, ConcurrentCreatesLoseNothing) {
  start();
  constexpr int THREADS = 6, EACH = 4;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread counts in its own element, so no lock is
  // needed.
  std::vector<int> failures(THREADS, 0);
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([this, t, &failures] {
      for (int i = 0; i < EACH; ++i)
        if (create("T" + std::to_string(t) + "-" + std::to_string(i)).status != 201) ++failures[t];
    });
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  const Json stored = load_json(data_root() / "templates.json");
  // Six threads with four creates give 24. Two requests that read the file at the same time and
  // wrote it one after the other would lose a template here.
  ASSERT_EQ(stored.size(), static_cast<size_t>(THREADS * EACH));
  std::set<int> seqs;
  for (auto it = stored.begin(); it != stored.end(); ++it) seqs.insert(it.value()["seq"].get<int>());
  // 24 different numbers with 24 as the largest mean that no seq was given twice and none was
  // skipped.
  EXPECT_EQ(seqs.size(), stored.size());
  EXPECT_EQ(*seqs.rbegin(), THREADS * EACH);
}

TEST_F(PartsTest, AnUpdateRacingADeleteNeverBringsTheTemplateBack) {
  start();
  Json body = sizes(10, 10, 10);
  body["name"] = "Racer";
  // Which request wins varies from run to run, so the race is repeated with a new template each
  // time.
  for (int round = 0; round < 10; ++round) {
    const std::string id = create("Racer").body.value("id", "");
    ASSERT_FALSE(id.empty());
    // Each variable is written by one thread and read only after join(), so plain ints will do.
    int put = 0, del = 0;
    std::thread updater([&] { put = call("PUT", "/api/designer/parts/" + id, body.dump()).status; });
    std::thread deleter([&] { del = call("DELETE", "/api/designer/parts/" + id).status; });
    updater.join();
    deleter.join();
    EXPECT_EQ(del, 200);
    // The update may come first and succeed, or come second and find nothing. The delete succeeds
    // in both orders, because an update never removes the template.
    EXPECT_TRUE(put == 200 || put == 404) << put;
    // Fails if an update read the file before the delete and wrote its old copy back afterwards.
    EXPECT_FALSE(load_json(data_root() / "templates.json").contains(id)) << round;
  }
}

TEST_F(PartsTest, ClosedWhileTheDesignerIsOff) {
  app().settings.set("dev_features", Json::array());
  start();
  for (const char* method : {"GET", "POST"}) {
    auto r = call(method, "/api/designer/parts", sizes(1, 1, 1).dump());
    EXPECT_EQ(r.status, 404) << method;
    // The whole route is closed, so the reply has no JSON body, unlike the 404 with a code for an
    // unknown part.
    EXPECT_TRUE(r.body.is_null()) << r.raw;
  }
}

}  // namespace
}  // namespace tollmark::test
