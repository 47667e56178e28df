// The preset model's routes through HTTP against a served App: configuration and tabs, media
// creation and rename, presets, profiles, the HMI state and the RIP program.
#include <cerrno>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/connection.hpp"
#include "core/services.hpp"
#include "isi/media_types.hpp"
#include "rip/presets/hmi_state_watcher.hpp"
#include "rip/presets/route_support.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/multipart_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

using namespace tollmark;
namespace fs = std::filesystem;

namespace {

using Reply = test::JsonReply;

// Fixture whose tests talk to a running App over real HTTP and then look behind the replies.
// GoogleTest builds a fresh one for every test, so settings, database and files start anew each
// time. Results can be read at three levels: the reply through call(), the settings in memory
// through setting(), and the settings file through saved(). A change that is kept but not written,
// or written but not kept, shows up as a difference between the last two.
class PresetRoutes : public ::testing::Test {
 protected:
  test::TestApp t;
  test::TempDir beside;  // the RIP folder lies beside the program folder, never inside it
  // Kept so that a test can prove a refused scan left the configured RIP folder as it was.
  std::string first_root;
  void SetUp() override {
    // A RIP folder is set: setup is finished, so every route is open.
    first_root = (beside.path() / "rip-root").string();
    fs::create_directories(first_root);
    // This fills the settings in memory before the server takes requests. It writes no settings
    // file, and several tests rely on that: they take the absence of the file as proof that a
    // route saved nothing.
    t.app().settings.replace(Json{{"presets", Json::array()}, {"onyx_root", first_root}});
    t.start();
  }
  core::App& app() { return t.app(); }
  // Reads the live settings in memory. A key that was never stored comes back as null, which the
  // printer folder test uses to show that nothing was stored.
  Json setting(const std::string& key) { return app().settings.get(key); }
  // Reads the settings file afresh on each call, and gives null when there is no text to read. Use
  // it where a test must prove that a change reached the disk and not just the memory.
  Json saved() {
    auto text = test::read_file(app().config_path());
    return text ? Json::parse(*text) : Json();
  }

  Reply call(const std::string& method, const std::string& path) { return call(method, path, std::string()); }
  // The overload that does the sending; the others end up here. It opens a client for each call,
  // so no connection or cookie is carried from one request to the next. For GET and DELETE the
  // body and the media type are ignored.
  Reply call(const std::string& method, const std::string& path, const std::string& body,
             const std::string& type = "application/json") {
    auto c = t.client();
    // The port differs from run to run, so the origin is built from the running server. Requests
    // therefore look as if they came from a page this server delivered.
    httplib::Headers h = {{"Origin", "http://127.0.0.1:" + std::to_string(t.port())}};
    // The return type is spelled out so that all four branches give the same Result. A method that
    // is not GET, POST or PUT falls through to DELETE, so a mistyped method in a test would send a
    // DELETE.
    auto send = [&]() -> httplib::Result {
      if (method == "GET") return c->Get(path, h);
      if (method == "POST") return c->Post(path, h, body, type);
      if (method == "PUT") return c->Put(path, h, body, type);
      return c->Delete(path, h);
    };
    auto r = send();
    Reply out;
    // Without an answer from the server the Result is empty and must not be dereferenced. The
    // untouched Reply goes back instead, and the caller's own expectation on the status reports
    // the failure.
    if (!r) return out;
    out.status = r->status;
    out.raw = r->body;
    // The false turns off parse exceptions, so a body that is not JSON gives a discarded value,
    // turned into null here. Reading such a body with value() would throw, since null is no
    // object; for replies that are not JSON, look at the status or at raw.
    auto parsed = Json::parse(r->body, nullptr, false);
    out.body = parsed.is_discarded() ? Json() : parsed;
    return out;
  }
  Reply call(const std::string& method, const std::string& path, const Json& body) {
    return call(method, path, body.dump());
  }
  // Needed for string literals. A literal converts equally well to std::string and to Json, so
  // without this exact match the call would be ambiguous. It also settles the meaning: "{}" is
  // sent as those two characters, not as a JSON string holding them.
  Reply call(const std::string& method, const std::string& path, const char* body) {
    return call(method, path, std::string(body));
  }
  // Creates a preset through the route and returns its new id, or empty text if the reply has
  // none. The check is an EXPECT, so a failed creation is reported and the test runs on with that
  // empty id.
  std::string add(const Json& body) {
    auto r = call("POST", "/api/presets", body);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.body.value("id", "");
  }
};

// One request that must be turned down. An empty error means that just the status is compared, for
// replies whose error text is not fixed here or whose body may not be an object.
struct Refusal {
  const char* name;
  std::string method, path, body;
  int status;
  std::string error;
};

// Runs a table of refusals against the fixture. The parameter type picks the four-argument
// overload of call, and default arguments do not apply through a member pointer, which is why the
// media type is passed explicitly below.
void expect_refusals(PresetRoutes& f, Reply (PresetRoutes::*call)(const std::string&, const std::string&,
                                                                  const std::string&, const std::string&),
                     const std::vector<Refusal>& cases) {
  for (const auto& c : cases) {
    // Adds the case name to any failure inside the loop; without it all cases would fail at the
    // same source position and could not be told apart.
    SCOPED_TRACE(c.name);
    auto r = (f.*call)(c.method, c.path, c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << r.raw;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body.value("error", ""), c.error) << r.raw;
    }
  }
}

TEST_F(PresetRoutes, ConfigurationReply) {
  app().settings.update([](Json& d) {
    // The two presets differ on purpose: the first has a tab and a named profile, the second has
    // neither. So "pk:premium coated" is expected among the profiles in use while "pk:gloss" is
    // not, and the second preset's profile name is expected empty.
    d["presets"] = Json::array({{{"id", "p1"}, {"name", "Cups"}, {"profile_key", "premium coated"},
                                 {"assigned_categories", {"Mugs"}}},
                                {{"id", "p2"}, {"name", "Gloss"}, {"profile_key", "gloss"}}});
    d["profile_names"] = {{"premium coated", "Premium"}};
    d["media_colors"] = {{"bottles", "#fff"}, {"Mugs", "#000"}};
    d["media_printer_folders"] = {{"Mugs", "/srv/printers/Mugs"}, {"bottles", ""}};
    d["machine"] = "";
  });
  auto r = call("GET", "/api/config");
  ASSERT_EQ(r.status, 200) << r.raw;
  const Json& b = r.body;
  // An exact count, so a field added to or dropped from the reply fails here and has to be entered
  // deliberately.
  EXPECT_EQ(b.size(), 14u);
  // Each part's printer folder, a part without one left out.
  EXPECT_EQ(b["printer_folders"], (Json{{"Mugs", "/srv/printers/Mugs"}}));
  // The stored machine is empty text, and the reply fills in a name in its place.
  EXPECT_EQ(b["machine"], "zond");
  EXPECT_EQ(b["presets_apply_to_all"], false);
  // No preset is assigned to "bottles"; it is known just from the colours and the printer folders.
  // The list of parts therefore draws on more than the presets' tabs.
  EXPECT_EQ(b["media_types"], Json({"Mugs", "bottles"}));
  EXPECT_EQ(b["presets"][0]["code"], "Prem");
  EXPECT_EQ(b["presets"][0]["profile_name"], "Premium");
  EXPECT_EQ(b["presets"][1]["profile_name"], "");
  EXPECT_EQ(b["res_options"].size(), 8u);
  EXPECT_EQ(b["res_options"][0]["label"], "624 \u00d7 600");
  EXPECT_EQ(b["shipped_profiles"].size(), 13u);
  EXPECT_EQ(b["profiles_in_use"], Json({"pk:premium coated"}));
  EXPECT_EQ(b["tab_order"], Json::array());
  EXPECT_FALSE(b["ink_channels"].empty());
  EXPECT_FALSE(setting("presets")[0].contains("code"));  // stored records get no reply fields

  // The reply kept between requests follows each change of the settings, whichever road made it.
  EXPECT_EQ(call("GET", "/api/config").body, b);
  ASSERT_EQ(call("POST", "/api/config", Json{{"multi_mode", true}}).status, 200);
  EXPECT_EQ(call("GET", "/api/config").body["multi_mode"], true);
  // This change goes straight into the settings without passing a route. A kept reply that was
  // dropped only when a route wrote something would still say "Premium" in the next request.
  app().settings.update([](Json& d) { d["profile_names"]["premium coated"] = "Best"; });
  EXPECT_EQ(call("GET", "/api/config").body["presets"][0]["profile_name"], "Best");
}

TEST_F(PresetRoutes, ChangesThatCannotBeSavedAreNotKept) {
  // The settings file's folder is a file: every save fails.
  const auto blocker = t.base_dir() / "not-a-folder";
  { std::ofstream(blocker) << "x"; }
  // The parent of the new path is a regular file, so no file can be created below it. Unlike
  // taking away write permission, this also fails for a user who may write everywhere.
  app().settings.set_path(blocker / "tollmark_config.json");
  struct Case {
    std::string method, path;
    Json body;
    std::string key;
  } cases[] = {
      {"POST", "/api/config", Json{{"multi_mode", true}, {"selected_presets", {"a"}}}, "multi_mode"},
      {"POST", "/api/config", Json{{"selected_presets", {"a"}}}, "selected_presets"},
      {"PUT", "/api/tab-order", Json{{"order", {"Mugs"}}}, "tab_order"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.key);
    // Read anew for each case, so every comparison is with the state just before its own request.
    // The value must be the same after the 500: a route that changed the memory first and then
    // failed to save has to take the change back.
    const Json before = setting(c.key);
    auto r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, 500) << r.raw;
    EXPECT_EQ(setting(c.key), before);
  }
}

TEST_F(PresetRoutes, SelectionAndTabOrder) {
  // A body with no fields is accepted and still writes the settings file, which did not exist
  // before this request.
  EXPECT_EQ(call("POST", "/api/config", Json::object()).status, 200);
  EXPECT_TRUE(fs::exists(app().config_path()));
  EXPECT_EQ(call("POST", "/api/config", Json{{"selected_presets", {"a"}}, {"multi_mode", true}}).status, 200);
  EXPECT_EQ(saved()["selected_presets"], Json({"a"}));
  // The order is stored as sent, a repeated name included. An empty list is just as valid and
  // clears the order, as the next request shows.
  EXPECT_EQ(call("PUT", "/api/tab-order", Json{{"order", {"Mugs", "Mugs"}}}).status, 200);
  EXPECT_EQ(setting("tab_order"), Json({"Mugs", "Mugs"}));
  EXPECT_EQ(call("PUT", "/api/tab-order", Json{{"order", Json::array()}}).status, 200);
  EXPECT_EQ(setting("tab_order"), Json::array());
  // A body of null is valid JSON and is treated like an object without the field, while text that
  // does not parse is refused earlier. For that one only the status is compared.
  expect_refusals(*this, &PresetRoutes::call,
                  {{"number in list", "PUT", "/api/tab-order", R"({"order":["a",5]})", 400, "err_order_must_be_list"},
                   {"text instead of list", "PUT", "/api/tab-order", R"({"order":"a"})", 400,
                    "err_order_must_be_list"},
                   {"not JSON", "PUT", "/api/tab-order", "order=a", 400, ""},
                   {"no order", "PUT", "/api/tab-order", "{}", 400, "err_order_must_be_list"},
                   {"no body", "PUT", "/api/tab-order", "null", 400, "err_order_must_be_list"},
                   // The selection is preset ids and a switch: nothing else is kept.
                   {"selection of text", "POST", "/api/config", R"({"selected_presets":"a"})", 400, "err_invalid_field"},
                   {"selection of objects", "POST", "/api/config", R"({"selected_presets":[{"a":1}]})", 400, "err_invalid_field"},
                   {"switch of a list", "POST", "/api/config", R"({"multi_mode":[1]})", 400, "err_invalid_field"}});
  // The body is valid JSON, but it is announced as plain text. The answer is 415 and not the 400
  // that the same "{}" gets as JSON, so the media type is judged before the content.
  auto r = call("PUT", "/api/tab-order", "{}", "text/plain");
  EXPECT_EQ(r.status, 415);
  // Past their limits, named with the limit; the settings keep what they had.
  struct Big {
    const char* path;
    const char* field;
    Json body;
  } bigs[] = {
      {"/api/config", "selected_presets", Json{{"selected_presets", Json(std::vector<std::string>(1001, "p"))}}},
      {"/api/config", "selected_presets", Json{{"selected_presets", {std::string(65, 'p')}}}},
      {"/api/tab-order", "order", Json{{"order", Json(std::vector<std::string>(1001, "Mugs"))}}},
  };
  for (const auto& b : bigs) {
    SCOPED_TRACE(b.field);
    auto big = call(std::string(b.path) == "/api/config" ? "POST" : "PUT", b.path, b.body);
    EXPECT_EQ(big.status, 413) << big.raw;
    EXPECT_EQ(big.body.value("field", ""), b.field) << big.raw;
    EXPECT_TRUE(big.body.contains("max")) << big.raw;
  }
  // The last values accepted above must have outlived every refusal since: the selection in the
  // file, and the empty tab order in memory.
  EXPECT_EQ(saved()["selected_presets"], Json({"a"}));
  EXPECT_EQ(setting("tab_order"), Json::array());
}

TEST_F(PresetRoutes, DeleteTab) {
  app().settings.update([](Json& d) {
    d["presets"] = Json::array({{{"id", "p1"}, {"assigned_categories", {"Mugs", "Cups"}}}});
    // "Mugs" is listed twice so that removing the tab must drop both entries; taking out the first
    // match alone would leave ["Cups", "Mugs"].
    d["tab_order"] = {"Mugs", "Cups", "Mugs"};
    d["media_printer_folders"] = {{"Mugs", "/p/m"}};
    d["media_rotations"] = {{"Mugs", 2}};
    d["pinned_parts"] = {"Mugs"};
    d["scan_code_part_map"] = {{"Mugs", "M"}};
  });
  // The blanks around the name are trimmed before the part is looked up, so "  Mugs " removes
  // "Mugs".
  EXPECT_EQ(call("POST", "/api/delete-tab", Json{{"category", "  Mugs "}}).status, 200);
  EXPECT_EQ(setting("tab_order"), Json({"Cups"}));
  EXPECT_EQ(setting("presets")[0]["assigned_categories"], Json({"Cups"}));
  // The preset had two tabs and keeps one. The single "category" follows the list and names the
  // remaining tab, though the record had no such field before.
  EXPECT_EQ(setting("presets")[0]["category"], "Cups");
  EXPECT_EQ(setting("media_printer_folders"), Json::object());
  EXPECT_EQ(setting("pinned_parts"), Json::array());
  // The scan code map outlives the removal of its part. A rename, in contrast, moves the entry to
  // the new name.
  EXPECT_EQ(setting("scan_code_part_map"), Json({{"Mugs", "M"}}));
  expect_refusals(*this, &PresetRoutes::call,
                  {{"empty", "POST", "/api/delete-tab", R"({"category":"  "})", 400, "err_category_required"},
                   {"null body", "POST", "/api/delete-tab", "null", 400, "err_category_required"}});
}

TEST_F(PresetRoutes, ScanFolder) {
  test::TempDir rip;
  test::FakeRipTree tree(rip.path());
  tree.add_preset("Cups_624x600");
  tree.add_preset("Bowls_780x900");
  auto file = tree.add_file("file.txt");
  expect_refusals(*this, &PresetRoutes::call,
                  {{"empty", "POST", "/api/scan", R"({"path":" "})", 400, "err_no_path_provided"},
                   {"file", "POST", "/api/scan", Json{{"path", file.string()}}.dump(), 400, "dash_folder_not_found"}});
  // The table above compares just status and error. This repeats the refused request to see that
  // the reply gives back the path that was asked for.
  auto bad = call("POST", "/api/scan", Json{{"path", file.string()}});
  EXPECT_EQ(bad.body["path"], file.string());
  EXPECT_EQ(setting("onyx_root"), first_root);

  // The path is sent with a blank at each end, yet the reply and the file hold it without them.
  // The scan finds the two preset folders added to the tree, and both the folder and the presets
  // must be on disk afterwards.
  auto r = call("POST", "/api/scan", Json{{"path", " " + tree.root_text() + " "}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["count"], 2);
  EXPECT_EQ(r.body["onyx_root"], tree.root_text());
  EXPECT_EQ(r.body["presets"].size(), 2u);
  EXPECT_EQ(saved()["onyx_root"], tree.root_text());
  EXPECT_EQ(saved()["presets"].size(), 2u);
}

TEST_F(PresetRoutes, CreateMedia) {
  // The fixture loads no texts, so errors would read as bare keys. The conflict further down is
  // tested for the part's name inside the message, which needs a text with a {name} slot.
  app().i18n.translations["en"] = Json{{"err_media_name_in_use", "The name {name} is already used"}};
  // The Windows drive of the printer folder, here (outside the program folder).
  test::TempDir drive_root("tm-drives");
  const fs::path drives = drive_root.path();
  fs::create_directories(drives / "C" / "Parts" / "Mugs");
  fs::create_directories(drives / "C" / "parts" / "mugs");  // the same folder on Windows, another one here
  ::setenv("QUARVEL_DRIVE_ROOT", drives.c_str(), 1);
  // The environment belongs to the whole process, so a variable left set would leak into later
  // tests. A destructor removes it even when an ASSERT leaves the test early.
  struct Unset {
    ~Unset() { ::unsetenv("QUARVEL_DRIVE_ROOT"); }
  } unset;
  auto r = call("POST", "/api/create-media", Json{{"name", "Mugs"}, {"isi_folder", "C:/Parts/Mugs"}, {"rotation", 2}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, Json({{"ok", true}, {"created", {{{"name", "Mugs"}}}}, {"errors", Json::array()},
                          {"preset_count", 0}}));
  EXPECT_EQ(setting("tab_order"), Json({"Mugs"}));
  EXPECT_EQ(setting("pinned_parts"), Json({"Mugs"}));
  // Name and folder differ from the first request in case and slashes alone, so this counts as the
  // same part sent again. The stored spelling "Mugs" stays, the folder takes the new spelling
  // without its trailing backslash, the rotation falls from 2 to 0 because none was sent, and no
  // second tab appears.
  r = call("POST", "/api/create-media", Json{{"name", "mugs"}, {"isi_folder", "c:\\parts\\mugs\\"}});
  EXPECT_EQ(r.body["created"][0]["name"], "Mugs");
  EXPECT_EQ(setting("media_printer_folders")["Mugs"], "c:\\parts\\mugs");
  EXPECT_EQ(setting("media_rotations")["Mugs"], 0);
  EXPECT_EQ(setting("tab_order"), Json({"Mugs"}));
  // A folder typed with "." and ".." is kept as the folder it names, in either form.
  fs::create_directories(drives / "C" / "Printers" / "Plates");
  // The folder "Old" does not exist, and the file system could not walk through it to "..". The
  // path therefore has to be tidied as text before it is looked up: "Old\.." cancels out, "." and
  // the last backslash go, and C:\Printers\Plates remains.
  r = call("POST", "/api/create-media", Json{{"name", "Plates"}, {"isi_folder", "C:\\Printers\\Old\\..\\.\\Plates\\"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(setting("media_printer_folders")["Plates"], "C:\\Printers\\Plates");
  const std::string native = (drives / "C" / "Printers").string();
  // The same tidying for a path in this system's own form. It leads to the folder that "Plates"
  // already uses; two parts may share a printer folder.
  r = call("POST", "/api/create-media", Json{{"name", "Trays"}, {"isi_folder", native + "/Old/../Plates/"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(setting("media_printer_folders")["Trays"], native + "/Plates");
  // Again the name in another case, but now with a different folder, so it is a conflict and not a
  // repeat. D:/Other was never created here, yet the answer is 409: the clash of names is reported
  // ahead of the absent folder. The message must show the existing spelling, "Mugs".
  r = call("POST", "/api/create-media", Json{{"name", "MUGS"}, {"isi_folder", "D:/Other"}});
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body["code"], "name_in_use");
  EXPECT_NE(r.body.value("error", "").find("Mugs"), std::string::npos);
  // The last case shows what a name may hold: an accented letter, a blank, a digit, a hyphen and
  // an underscore all pass, because the refusal is about the folder and not the name.
  expect_refusals(
      *this, &PresetRoutes::call,
      {{"no name", "POST", "/api/create-media", R"({"isi_folder":"x"})", 400, "err_media_name_required"},
       {"dot", "POST", "/api/create-media", R"({"name":"a.b","isi_folder":"x"})", 400, "err_media_name_alphanumeric"},
       {"tab char", "POST", "/api/create-media", R"({"name":"a\tb","isi_folder":"x"})", 400,
        "err_media_name_alphanumeric"},
       {"no folder", "POST", "/api/create-media", R"({"name":"Caf\u00e9 2-go_A"})", 400, "err_parts_folder_required"}});
}

// A part's printer folder is checked as the wizard checks its folders: a missing one is refused
// (and offered to be made), roots and the program's own folder are refused, and the name follows
// the rules of names elsewhere. Nothing refused is stored.
TEST_F(PresetRoutes, CreateMediaChecksThePrinterFolderAndTheName) {
  app().i18n.translations["en"] = Json::object();  // errors read as their keys
  test::TempDir where("tm-printers");
  const fs::path printers = where.path();
  fs::create_directories(printers / "Cups");
  test::write_file(printers / "a-file", "x");
  const std::string missing = (printers / "Mugs").string();
  // error is the text for the reader, code is what a client can branch on. The unsuitable folders
  // share one code, while a folder that is merely absent has its own, since that case can be
  // solved by asking for it to be made.
  struct Case {
    const char* name;
    std::string part, folder;
    std::string error, code;
  };
  // The rows with a bad name use the absent folder too, yet they expect the error about the name:
  // the name is judged first. Reserved names are caught in any case and with a trailing blank. The
  // 41 is written out as one above the bound of 40, so it must change together with PART_NAME_MAX.
  const Case refused[] = {
      {"missing folder", "Mugs", missing, "err_printer_folder_missing", "folder_missing"},
      {"a file", "Mugs", (printers / "a-file").string(), "err_printer_folder_not_folder", "folder_refused"},
      {"file-system root", "Mugs", "/", "err_printer_folder_root", "folder_refused"},
      {"program folder", "Mugs", t.base_dir().string(), "err_printer_folder_program", "folder_refused"},
      {"above the program", "Mugs", t.base_dir().parent_path().string(), "err_printer_folder_program", "folder_refused"},
      {"relative", "Mugs", "printers/Mugs", "err_printer_folder_relative", "folder_refused"},
      {"device name", "CON", missing, "err_media_name_reserved", "media_name_reserved"},
      {"device name any case", "com1", missing, "err_media_name_reserved", "media_name_reserved"},
      {"device name with blanks", "Nul ", missing, "err_media_name_reserved", "media_name_reserved"},
      {"long name", std::string(10000, 'a'), missing, "err_media_name_too_long", "media_name_too_long"},
      {"one above the bound", std::string(41, 'a'), missing, "err_media_name_too_long", "media_name_too_long"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", "/api/create-media", Json{{"name", c.part}, {"isi_folder", c.folder}});
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_EQ(r.body.value("error", ""), c.error) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), c.code) << r.raw;
  }
  // Null and not an empty object: none of the refused requests even created the map. The absent
  // folder must not have been made as a side effect either.
  EXPECT_TRUE(setting("media_printer_folders").is_null()) << setting("media_printer_folders").dump();
  EXPECT_FALSE(fs::exists(missing));

  // The operator asked for the missing folder: it is made, and the part linked to it.
  auto r = call("POST", "/api/create-media", Json{{"name", "Mugs"}, {"isi_folder", missing}, {"create_folder", true}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_TRUE(fs::is_directory(missing));
  EXPECT_EQ(setting("media_printer_folders")["Mugs"], missing);
  // A name of the bound's length and an existing folder are taken as they are.
  const std::string forty(isi::PART_NAME_MAX, 'b');
  r = call("POST", "/api/create-media", Json{{"name", forty}, {"isi_folder", (printers / "Cups").string()}});
  EXPECT_EQ(r.status, 200) << r.raw;
  // A folder may not be made where the trust rule refuses it.
  r = call("POST", "/api/create-media", Json{{"name", "Root"}, {"isi_folder", "/"}, {"create_folder", true}});
  EXPECT_EQ(r.status, 400) << r.raw;
  // A tab is not renamed to a device name either.
  r = call("POST", "/api/rename-tab", Json{{"old", "Mugs"}, {"new", "AUX"}});
  EXPECT_EQ(r.status, 400) << r.raw;
  EXPECT_EQ(r.body.value("error", ""), "err_media_name_reserved");
  // Two entries: "Mugs" and the name of forty letters. The refused "Root" added nothing, and the
  // refused rename left "Mugs" in place.
  EXPECT_EQ(setting("media_printer_folders").size(), 2u) << setting("media_printer_folders").dump();
}

// A relative folder is refused with an example of a full path as this system writes one, in the
// reader's language: no drive letter where paths have none.
TEST_F(PresetRoutes, RelativeFolderRefusalShowsThisSystemsPathForm) {
  // Loads the real texts, because this test is about the wording shown to the reader; the other
  // refusals in this suite mostly compare keys.
  web::load_translations(app());
  struct Case {
    const char* lang;
    const char* method;
    const char* path;
    Json body;
    const char* example;
  };
  // The example for a part's folder is itself translated, "Mugs" against "Becher", while the one
  // for the output folder is the same in both languages. Two routes are covered because each has
  // its own example.
  const Case cases[] = {
      {"en", "POST", "/api/create-media", Json{{"name", "Mugs"}, {"isi_folder", "printers/Mugs"}}, "/srv/Printer/Mugs"},
      {"de", "POST", "/api/create-media", Json{{"name", "Mugs"}, {"isi_folder", "printers/Mugs"}}, "/srv/Drucker/Becher"},
      {"en", "PUT", "/api/settings", Json{{"isi_output_folder", "rip/out"}}, "/srv/RIP"},
      {"de", "PUT", "/api/settings", Json{{"isi_output_folder", "rip/out"}}, "/srv/RIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.path);
    // Sent by hand because call() has no way to add the cookie that selects the language.
    auto client = t.client();
    const httplib::Headers h = {{"Origin", "http://127.0.0.1:" + std::to_string(t.port())},
                                {"Cookie", std::string("qv_lang=") + c.lang}};
    auto r = std::string(c.method) == "PUT" ? client->Put(c.path, h, c.body.dump(), "application/json")
                                            : client->Post(c.path, h, c.body.dump(), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    const std::string error = Json::parse(r->body).value("error", "");
    EXPECT_NE(error.find(c.example), std::string::npos) << error;
    // Two ways the message could go wrong although it contains the right example: a drive path
    // shown as well, or the slot in the text left unfilled.
    EXPECT_EQ(error.find("D:\\"), std::string::npos) << error;
    EXPECT_EQ(error.find("{example}"), std::string::npos) << error;
  }
}

// A preset added with a hot folder that is not there is listed as missing at once; a folder that
// names a resolution the model does not know is said so in the configuration.
TEST_F(PresetRoutes, AddedPresetWithoutItsHotFolderIsMissing) {
  const fs::path hot = fs::path(first_root) / "hot";
  fs::create_directories(hot / "Here");
  // Three states of a hot folder: named but absent, named and present, and not named at all. The
  // last must not count as missing, since there is no folder to look for.
  add(Json{{"name", "Gone"}, {"folder", (hot / "Gone").string()}});
  add(Json{{"name", "Here"}, {"folder", (hot / "Here").string()}});
  add(Json{{"name", "None"}});
  const Json presets = setting("presets");
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(presets[0]["missing"], true);
  EXPECT_EQ(presets[1]["missing"], false);
  EXPECT_EQ(presets[2]["missing"], false);

  // Replaces the whole list. The first record has a size in its raw name but an empty resolution,
  // so the reply reports "720x600" as unknown. The second has its resolution set and the third has
  // no size in its name, so both must come without the field.
  app().settings.update([](Json& d) {
    d["presets"] = Json::array({{{"id", "p1"}, {"name", "Pens"}, {"raw_name", "Pens_720x600"}, {"resolution", ""}},
                                {{"id", "p2"}, {"name", "Mugs"}, {"raw_name", "Mugs_998x750"}, {"resolution", "998x750"}},
                                {{"id", "p3"}, {"name", "Cups"}, {"raw_name", "Cups"}, {"resolution", ""}}});
  });
  auto r = call("GET", "/api/config");
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["presets"][0].value("unknown_resolution", ""), "720x600");
  EXPECT_FALSE(r.body["presets"][1].contains("unknown_resolution"));
  EXPECT_FALSE(r.body["presets"][2].contains("unknown_resolution"));
}

TEST_F(PresetRoutes, RenameTab) {
  {
    // The tables are made by hand with just a few columns. Two of the three jobs belong to "Mugs",
    // and one of these also carries the part's name inside "media:Mugs". The block ends the
    // connection's life before the first request is sent.
    auto conn = app().db.connect();
    conn.exec(
        "CREATE TABLE jobs (id TEXT PRIMARY KEY, category TEXT, adopted_folder_id TEXT);"
        "CREATE TABLE part_groups (id TEXT, part TEXT);"
        "INSERT INTO jobs VALUES ('j1','Mugs','media:Mugs'),('j2','Mugs',''),('j3','Cups','');"
        "INSERT INTO part_groups VALUES ('g1','Mugs');");
  }
  app().settings.update([](Json& d) {
    d["presets"] = Json::array({{{"id", "p1"}, {"assigned_categories", {"Cups", "Mugs"}}}});
    d["tab_order"] = {"Cups", "Mugs"};
    d["media_printer_folders"] = {{"Cups", "/c"}, {"Mugs", "/m"}, {"Bowls", "/b"}};
    d["scan_code_part_map"] = {{"Mugs", "M"}};
    d["pinned_parts"] = {"Mugs"};
  });
  // Renaming an existing part to its own name succeeds without doing anything: no jobs are moved
  // and no settings file is written.
  auto same = call("POST", "/api/rename-tab", Json{{"old", "Mugs"}, {"new", "Mugs"}});
  EXPECT_EQ(same.body, Json({{"ok", true}, {"moved_jobs", 0}}));
  EXPECT_FALSE(fs::exists(app().config_path()));

  // A change of case alone is a real rename and must not be taken for a clash with the part
  // itself. It moves the two "Mugs" jobs; the "Cups" job is not counted.
  auto r = call("POST", "/api/rename-tab", Json{{"old", "Mugs"}, {"new", "MUGS"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["moved_jobs"], 2);
  EXPECT_EQ(setting("presets")[0]["assigned_categories"], Json({"Cups", "MUGS"}));
  EXPECT_EQ(setting("tab_order"), Json({"Cups", "MUGS"}));
  EXPECT_EQ(setting("media_printer_folders"), Json({{"Cups", "/c"}, {"MUGS", "/m"}, {"Bowls", "/b"}}));
  EXPECT_EQ(setting("scan_code_part_map"), Json({{"MUGS", "M"}}));
  EXPECT_EQ(setting("pinned_parts"), Json({"MUGS"}));
  {
    // The name inside the folder id has to follow as well, as do the part groups. Otherwise these
    // rows would go on pointing to a part that no longer exists.
    auto conn = app().db.connect();
    EXPECT_EQ(conn.scalar("SELECT adopted_folder_id FROM jobs WHERE id='j1'").value(), "media:MUGS");
    EXPECT_EQ(conn.scalar("SELECT part FROM part_groups").value(), "MUGS");
  }
  // By now the part is called "MUGS", so the old name has to be given in that spelling. "bowls"
  // clashes with "Bowls": new names are compared without regard to case.
  expect_refusals(
      *this, &PresetRoutes::call,
      {{"empty", "POST", "/api/rename-tab", R"({"old":"MUGS","new":" "})", 400, "err_old_new_names_required"},
       {"slash", "POST", "/api/rename-tab", R"({"old":"MUGS","new":"a/b"})", 400, "err_media_name_alphanumeric"},
       {"clash", "POST", "/api/rename-tab", R"({"old":"MUGS","new":"bowls"})", 409, ""}});
}

// A rename or a removal of a part that is not there (another device renamed or removed it first,
// or the name differs in case) is 404 naming the part, and nothing is changed or saved.
TEST_F(PresetRoutes, ARenameOrRemovalOfAPartThatIsNotThereIsNotFound) {
  app().settings.update([](Json& d) {
    d["presets"] = Json::array({{{"id", "p1"}, {"assigned_categories", {"Mugs"}}}});
    d["tab_order"] = {"Mugs"};
    d["media_printer_folders"] = {{"Mugs", "/m"}};
  });
  // The entire settings are compared and not just the keys a rename touches, so a stray change
  // anywhere is caught.
  const Json before = app().settings.snapshot();
  const struct {
    const char* name;
    const char* path;
    Json body;
    const char* part;
  } cases[] = {
      {"rename of a part not there", "/api/rename-tab", Json{{"old", "Nope"}, {"new", "Other"}}, "Nope"},
      {"rename of a part not there to itself", "/api/rename-tab", Json{{"old", "Nope"}, {"new", "Nope"}}, "Nope"},
      {"rename of another case", "/api/rename-tab", Json{{"old", "mugs"}, {"new", "Cups"}}, "mugs"},
      {"removal of a part not there", "/api/delete-tab", Json{{"category", "Nope"}}, "Nope"},
      {"removal of another case", "/api/delete-tab", Json{{"category", "mugs"}}, "mugs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, 404) << r.raw;
    EXPECT_EQ(r.body.value("code", ""), "part_not_found") << r.raw;
    EXPECT_EQ(r.body.value("error", ""), "err_part_not_found") << r.raw;  // this fixture loads no texts
    EXPECT_EQ(r.body.value("name", ""), c.part) << r.raw;
    EXPECT_EQ(app().settings.snapshot(), before);
    EXPECT_FALSE(fs::exists(app().config_path()));
  }
}

TEST_F(PresetRoutes, RenameTabUndoesTheDatabaseWhenTheSaveFails) {
  {
    auto conn = app().db.connect();
    conn.exec("CREATE TABLE jobs (id TEXT, category TEXT, adopted_folder_id TEXT);"
              "INSERT INTO jobs VALUES ('j1','Mugs',''),('j2','Cups','');");
  }
  app().settings.update([](Json& d) { d["tab_order"] = {"Mugs"}; });
  // Taken after the tab order is set, so the comparison covers the very entry the rename would
  // have changed.
  Json before = app().settings.snapshot();
  // A folder where the settings file should be makes the save fail.
  fs::create_directories(app().config_path());
  auto r = call("POST", "/api/rename-tab", Json{{"old", "Mugs"}, {"new", "Cups2"}});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.value("error", ""), "dash_failed_rename_tab");
  EXPECT_EQ(app().settings.snapshot(), before);
  // A new connection sees only what was committed, so it shows the state that really stayed in the
  // database and not one still pending elsewhere.
  auto conn = app().db.connect();
  EXPECT_EQ(conn.scalar("SELECT category FROM jobs WHERE id='j1'").value(), "Mugs");
  // fs::remove throws on a folder that is not empty, so this would also fail if the attempted save
  // had left something inside it.
  fs::remove(app().config_path());
}

TEST_F(PresetRoutes, AddAssignUpdateDeletePresets) {
  // One request shows several defaults: the name is trimmed, the single category becomes the list
  // of tabs, and the raw name is taken from auto_name because none was sent. Without a profile key
  // the preset forms a group of its own, "single:" plus its id.
  std::string id = add(Json{{"name", " Hand "}, {"category", "Mugs"}, {"hidden", true}, {"auto_name", "Auto"}});
  Json p = setting("presets")[0];
  EXPECT_EQ(p["name"], "Hand");
  EXPECT_EQ(p["assigned_categories"], Json({"Mugs"}));
  EXPECT_EQ(p["hidden"], false);  // remembering its group shows it
  EXPECT_EQ(p["raw_name"], "Auto");
  EXPECT_EQ(p["source"], "Manual");
  EXPECT_EQ(setting("profiles_in_use"), Json({"single:" + id}));
  // Tabs are trimmed, blanks dropped and repeats removed, in that order: " Mugs" becomes "Mugs"
  // and is then a repeat, so ["Mugs", "Cups"] is left. With two tabs no single one can stand for
  // the preset, and category stays empty.
  std::string id2 = add(Json{{"name", "Two"}, {"assigned_categories", {"Mugs", " Mugs", "", "Cups"}},
                             {"resolution", "780x750"}});
  EXPECT_EQ(setting("presets")[1]["assigned_categories"], Json({"Mugs", "Cups"}));
  EXPECT_EQ(setting("presets")[1]["category"], "");

  expect_refusals(
      *this, &PresetRoutes::call,
      {{"blank name", "POST", "/api/presets", R"({"name":"  "})", 400, "err_name_is_required"},
       {"bad resolution", "POST", "/api/presets", R"({"name":"x","resolution":"600x600"})", 400,
        "err_invalid_resolution"},
       {"tabs text", "POST", "/api/presets/" + id + "/assign-multi", R"({"tabs":"Mugs"})", 400,
        "err_tabs_list_required"},
       {"tabs empty", "POST", "/api/presets/" + id + "/assign-multi", R"({"tabs":[]})", 400, "err_tabs_list_required"},
       {"assign unknown", "POST", "/api/presets/nope/assign-multi", R"({"tabs":["A"]})", 404, "err_preset_not_found"},
       {"update unknown", "PUT", "/api/presets/nope", R"({"name":"x"})", 404, "err_preset_not_found"},
       {"update to a resolution the printer has not", "PUT", "/api/presets/" + id,
        R"({"name":"x","resolution":"600x600"})", 400, "err_invalid_field"},
       {"update to a resolution that is no text", "PUT", "/api/presets/" + id, R"({"resolution":998})", 400,
        "err_invalid_field"},
       {"delete unknown", "DELETE", "/api/presets/nope", "", 404, "err_preset_not_found"},
       {"RIP name that is no text", "PUT", "/api/presets/" + id, R"({"raw_name":{"a":[1]}})", 400, "err_field_must_be_text"}});
  EXPECT_EQ(setting("presets").size(), 2u);
  // What a record keeps has its limits: past them the field and its limit are named, and nothing
  // of the request is kept (a device's names of megabytes grew the settings file without end).
  const Json records_before = setting("presets");
  // One byte past the bound, taken from the constant so that the test follows if the bound is
  // moved.
  const std::string past(rip::PRESET_TEXT_MAX_BYTES + 1, 'n');
  struct Big {
    const char* method;
    std::string path;
    Json body;
    const char* field;
  } bigs[] = {
      {"POST", "/api/presets", Json{{"name", past}}, "name"},
      {"POST", "/api/presets", Json{{"name", "x"}, {"auto_name", past}}, "auto_name"},
      {"POST", "/api/presets", Json{{"name", "x"}, {"raw_name", past}}, "raw_name"},
      {"POST", "/api/presets", Json{{"name", "x"}, {"source", past}}, "source"},
      {"POST", "/api/presets", Json{{"name", "x"}, {"assigned_categories", Json(std::vector<std::string>(1001, "Mugs"))}}, "assigned_categories"},
      {"PUT", "/api/presets/" + id, Json{{"name", past}}, "name"},
      {"PUT", "/api/presets/" + id, Json{{"raw_name", std::string(8 << 20, 'n')}}, "raw_name"},
      {"PUT", "/api/presets/" + id, Json{{"auto_name", past}}, "auto_name"},
      {"POST", "/api/presets/" + id + "/assign-multi", Json{{"tabs", Json(std::vector<std::string>(1001, "Mugs"))}}, "tabs"},
  };
  for (const auto& b : bigs) {
    SCOPED_TRACE(b.method + std::string(" ") + b.path + " " + b.field);
    auto big = call(b.method, b.path, b.body);
    // The reply is cut to 300 characters in failure messages, so that a reply repeating the huge
    // input could not flood the test output.
    EXPECT_EQ(big.status, 413) << big.raw.substr(0, 300);
    EXPECT_EQ(big.body.value("field", ""), b.field) << big.raw.substr(0, 300);
    EXPECT_TRUE(big.body.contains("max")) << big.raw.substr(0, 300);
  }
  EXPECT_EQ(setting("presets"), records_before);

  // Assigning adds to the tabs and does not replace them. The preset already has "Mugs", so of the
  // four entries sent only "Cups" is new; the blank one and the repeat vanish without an error.
  auto r = call("POST", "/api/presets/" + id + "/assign-multi", Json{{"tabs", {"Cups", "", "Cups", " Mugs "}}});
  EXPECT_EQ(r.body, Json({{"ok", true}, {"assigned_categories", {"Mugs", "Cups"}}, {"added", {"Cups"}},
                          {"cloned", Json::array()}, {"skipped", Json::array()}}));

  // Both requests below pair a valid new name with a bad second field. The name must not be
  // changed either, so all fields have to be judged before the first is applied.
  Json before = setting("presets");
  r = call("PUT", "/api/presets/" + id, Json{{"name", "Changed"}, {"resolution", "600x600"}});
  EXPECT_EQ(r.body["field"], "resolution") << r.raw;
  EXPECT_EQ(setting("presets"), before);  // nothing applied
  r = call("PUT", "/api/presets/" + id, Json{{"name", "Changed"}, {"code", "TOOLONG"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "err_code_max_5_chars");
  EXPECT_EQ(setting("presets"), before);  // nothing applied

  // An update follows other rules than a creation: a blank name is accepted and stored empty.
  // Where category and assigned_categories are both sent, the list wins, so "Mugs" does not
  // appear. The code is trimmed and kept as code_override.
  r = call("PUT", "/api/presets/" + id,
           Json{{"name", "  "}, {"category", "Mugs"}, {"assigned_categories", {"Cups", "Plates"}},
                {"resolution", "780x750"}, {"code", " AB12 "}, {"hidden", true}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["name"], "");
  EXPECT_EQ(r.body["resolution"], "780x750");
  EXPECT_EQ(r.body["assigned_categories"], Json({"Cups", "Plates"}));
  EXPECT_EQ(r.body["code_override"], "AB12");
  EXPECT_EQ(r.body["hidden"], true);
  // A code of null removes the override. Tabs sent as text instead of a list are passed over
  // without an error, and the tabs of the record stay as they were.
  r = call("PUT", "/api/presets/" + id, Json{{"code", nullptr}, {"assigned_categories", "Mugs"}});
  EXPECT_FALSE(r.body.contains("code_override"));
  EXPECT_EQ(r.body["assigned_categories"], Json({"Cups", "Plates"}));

  app().settings.update([&](Json& d) { d["selected_presets"] = {id, id2}; });
  // Deleting hides the record and does not remove it, so the id is still found the second time and
  // the reply is the same. The 404 is for ids that were never known. The preset also leaves the
  // selection and loses its tabs.
  for (int i = 0; i < 2; ++i) {
    r = call("DELETE", "/api/presets/" + id);
    EXPECT_EQ(r.body, Json({{"ok", true}, {"hidden", true}, {"folder_deleted", false}}));
  }
  EXPECT_EQ(setting("selected_presets"), Json({id2}));
  EXPECT_EQ(setting("presets")[0]["hidden"], true);
  EXPECT_EQ(setting("presets")[0]["assigned_categories"], Json::array());
}

TEST_F(PresetRoutes, ProfileRoutes) {
  app().settings.update([](Json& d) {
    // The expectations below address these records by position, 0 to 3, so new ones belong at the
    // end. The second "mugs" record is a duplicate and hidden; "cups" is hidden without a tab;
    // "premium coated" is visible without a tab.
    d["presets"] = Json::array({
        {{"id", "m1"}, {"name", "Mugs A"}, {"profile_key", "mugs"}, {"assigned_categories", {"Mugs"}}},
        {{"id", "m2"}, {"name", "Mugs B"}, {"profile_key", "mugs"}, {"duplicate_of", "Mugs_624x600"},
         {"hidden", true}},
        {{"id", "c1"}, {"name", "Cups"}, {"profile_key", "cups"}, {"hidden", true}},
        {{"id", "s1"}, {"name", "Prem"}, {"profile_key", "premium coated"}},
    });
  });
  // Nothing has been stored as in use yet. "pk:mugs" is listed because one of its presets has a
  // tab; being visible is not enough, or "premium coated" would be listed too.
  EXPECT_EQ(call("GET", "/api/profiles-in-use").body["profiles_in_use"], Json({"pk:mugs"}));
  expect_refusals(
      *this, &PresetRoutes::call,
      {{"groups text", "PUT", "/api/profiles-in-use", R"({"groups":"pk:mugs"})", 400, "err_groups_list_required"},
       {"no body", "PUT", "/api/profiles-in-use", "", 400, "err_groups_list_required"},
       {"unknown group", "POST", "/api/profiles-in-use/set", R"({"group":"pk:nope"})", 404, "err_profile_not_found"},
       {"no group", "POST", "/api/profiles-in-use/set", "{}", 404, "err_profile_not_found"},
       {"update unknown", "PUT", "/api/profiles/nope", R"({"name":"x"})", 404, "err_profile_not_found"},
       {"update empty name", "PUT", "/api/profiles/mugs", R"({"name":" "})", 400, "err_name_is_required"},
       {"update long code", "PUT", "/api/profiles/mugs", R"({"code":"SIXSIX"})", 400, "err_code_max_5_chars"},
       {"update hidden not a boolean", "PUT", "/api/profiles/mugs", R"({"hidden":"no"})", 400, "err_invalid_field"},
       {"in use not a boolean", "POST", "/api/profiles-in-use/set", R"({"group":"pk:mugs","in_use":"no"})", 400, "err_invalid_field"},
       {"assign no tab", "POST", "/api/profiles/nope/assign", R"({"tab":" "})", 400, "err_tab_is_required"},
       {"assign unknown", "POST", "/api/profiles/nope/assign", R"({"tab":"Mugs"})", 404, "err_profile_not_found"}});

  // The list is cleaned and not refused: the padded repeat, the unknown group and the number are
  // dropped, leaving "pk:cups", whose preset becomes visible. The reply holds more than what is
  // stored, because "pk:mugs" still counts as in use through its tab.
  auto r = call("PUT", "/api/profiles-in-use", Json{{"groups", {"pk:cups", " pk:cups ", "pk:gone", 5}}});
  EXPECT_EQ(setting("profiles_in_use"), Json({"pk:cups"}));
  EXPECT_EQ(setting("presets")[2]["hidden"], false);
  EXPECT_EQ(r.body["profiles_in_use"], Json({"pk:cups", "pk:mugs"}));

  // Taking a group out of use hides its preset but keeps the tab, and "kept" names the tabs that
  // still hold it. Without in_use the next request means true and shows the preset again.
  r = call("POST", "/api/profiles-in-use/set", Json{{"group", "pk:mugs"}, {"in_use", false}});
  EXPECT_EQ(r.body["kept"], Json({"Mugs"}));
  EXPECT_EQ(setting("presets")[0]["hidden"], true);
  EXPECT_EQ(setting("presets")[0]["assigned_categories"], Json({"Mugs"}));
  r = call("POST", "/api/profiles-in-use/set", Json{{"group", "pk:mugs"}});
  EXPECT_EQ(setting("presets")[0]["hidden"], false);
  EXPECT_EQ(setting("presets")[1]["hidden"], true);  // duplicates are left alone

  // The new name is written into both "mugs" presets, the hidden duplicate included, hence a count
  // of 2. The code is stored once under the profile key, and an empty code later removes that
  // entry.
  r = call("PUT", "/api/profiles/mugs", Json{{"name", " Mug line "}, {"code", "ML"}, {"hidden", true}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["count"], 2);
  EXPECT_EQ(setting("presets")[1]["name"], "Mug line");
  EXPECT_EQ(setting("profile_codes"), Json({{"mugs", "ML"}}));
  EXPECT_FALSE(setting("profile_names").contains("mugs"));
  call("PUT", "/api/profiles/mugs", Json{{"code", ""}});
  EXPECT_EQ(setting("profile_codes"), Json::object());

  // For this profile the name goes to profile_names, whereas for "mugs" it went into the presets.
  // An empty name is allowed here and takes the entry away again; the preset then carries the
  // standard label, which reads as its key because no texts are loaded.
  call("PUT", "/api/profiles/premium coated", Json{{"name", "House"}});
  EXPECT_EQ(setting("profile_names")["premium coated"], "House");
  call("PUT", "/api/profiles/premium coated", Json{{"name", ""}});
  EXPECT_FALSE(setting("profile_names").contains("premium coated"));
  EXPECT_EQ(setting("presets")[3]["name"], "profile_premium_coated_label");

  // Assigning works as a switch: the first call puts the profile's preset on the tab, and the same
  // call again takes it off. A client that repeats the request therefore undoes it.
  r = call("POST", "/api/profiles/cups/assign", Json{{"tab", "Tumblers"}});
  EXPECT_EQ(r.body, Json({{"ok", true}, {"assigned", true}, {"count", 1}}));
  EXPECT_EQ(setting("presets")[2]["assigned_categories"], Json({"Tumblers"}));
  r = call("POST", "/api/profiles/cups/assign", Json{{"tab", "Tumblers"}});
  EXPECT_EQ(r.body["assigned"], false);
  EXPECT_EQ(setting("presets")[2]["assigned_categories"], Json::array());
}

TEST_F(PresetRoutes, HmiRoutes) {
  auto r = call("GET", "/api/hmi/status");
  EXPECT_EQ(r.body, rip::default_hmi_state());  // no watcher (development modes)
  // No sound (or a folder in its place): a 404 saying so, as JSON with its code.
  for (bool folder : {false, true}) {
    // The first round runs with nothing at the path, the second with a folder there. The folder
    // has to go afterwards so that a file of the same name can be written.
    if (folder) fs::create_directories(t.base_dir() / "hmi_alarm.wav");
    r = call("GET", "/api/hmi/alarm.wav");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body.value("code", ""), "alarm_sound_not_found") << r.body.dump();
  }
  fs::remove(t.base_dir() / "hmi_alarm.wav");
  test::write_file(t.base_dir() / "hmi_alarm.wav", "RIFFxxxxWAVE");
  // Asked for directly because the content type is tested too, and call() does not pass on the
  // headers of a reply.
  auto c = t.client();
  auto wav = c->Get("/api/hmi/alarm.wav");
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->status, 200);
  EXPECT_EQ(wav->get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(wav->body, "RIFFxxxxWAVE");
  // A sound the disk cannot look at is told as such, never taken for none.
  t.faults().fail_reads_under(t.base_dir(), EIO);
  r = call("GET", "/api/hmi/alarm.wav");
  // The disk failure is ended right after the request, before any expectation, so that the state
  // file and the watcher below work with a readable folder again.
  t.faults().stop_failing();
  EXPECT_EQ(r.status, 503) << r.body.dump();
  EXPECT_EQ(r.body.value("code", ""), "file_unreadable") << r.body.dump();

  test::write_file(t.base_dir() / "hmi_state.json",
                   Json{{"ts", util::now_epoch()}, {"connected", true}, {"error", true}}.dump());
  rip::start_hmi_watcher(app());
  // Reads the state file at once in this thread, so the request that follows does not depend on
  // when the watcher gets round to it by itself.
  rip::hmi_watcher(app())->read_once();
  r = call("GET", "/api/hmi/status");
  EXPECT_EQ(r.body["connected"], true);
  EXPECT_EQ(r.body["error"], true);
  // Stopped while the App it was started for still exists.
  rip::stop_hmi_watcher(app());
}

TEST_F(PresetRoutes, RipProgramRoutes) {
  auto r = call("POST", "/api/launch-onyx", "{}");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body["ok"], false);
  r = call("GET", "/api/onyx-status");
  ASSERT_EQ(r.status, 200) << r.raw;
  // Only the presence of the fields is tested, not their values, so the result does not depend on
  // whether the RIP program is installed or running on the machine that runs the tests.
  EXPECT_TRUE(r.body.contains("running"));
  EXPECT_TRUE(r.body.contains("exe_path"));
  EXPECT_TRUE(r.body.contains("last_seen"));
}

}  // namespace
