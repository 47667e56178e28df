// One folder rule and one part-name rule on every road that stores them: the settings, the
// wizard's save and import, the media creation, the tabs, the art folders and the presets refuse
// the same folders and names through HTTP, and store nothing of what they refuse.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/app.hpp"
#include "isi/media_types.hpp"
#include "support/multipart_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/json.hpp"

using namespace tollmark;
namespace fs = std::filesystem;

namespace {

using Reply = test::JsonReply;

// The helpers are public because the roads are lambdas outside the class that get the fixture as
// an argument.
class StoringRoads : public ::testing::Test {
 public:
  test::TestApp t;
  test::TempDir outside{"tm-roads"};  // folders of the shop, outside the program folder
  std::string good_folder;
  void SetUp() override {
    good_folder = (outside.path() / "Mugs").string();
    fs::create_directories(good_folder);
    const std::string root = (outside.path() / "rip-root").string();
    fs::create_directories(root);
    // The settings are replaced before the server starts, so the first request already meets them.
    // Preset p1 and the part "Cups" are what the preset and rename roads act on.
    t.app().settings.replace(Json{{"presets", Json::array({Json{{"id", "p1"}, {"name", "Gloss"}, {"folder", root}}})},
                                  {"onyx_root", root},
                                  {"media_printer_folders", Json{{"Cups", good_folder}}},
                                  {"tab_order", Json::array({"Cups"})}});
    t.start();
  }
  core::App& app() { return t.app(); }
  Reply call(const std::string& method, const std::string& path, const Json& body) {
    return test::call_json(t, method, path, body.dump());
  }
  // An earlier install whose settings file holds `cfg`, taken over by the wizard.
  Reply import(const Json& cfg) {
    // The earlier install is deleted when this function returns. That is late enough, as the
    // request has been answered by then.
    test::TempDir earlier("tm-earlier");
    test::write_file(earlier.path() / "tollmark_config.json", cfg.dump());
    return call("POST", "/api/wizard/import", Json{{"path", earlier.path().string()}});
  }
  // Looks in the places the folder roads write to: the printer folders, the art folders and the
  // art source. The text must match exactly. Don't ask with an empty folder: an unset art_source
  // reads as "" and would match.
  bool folder_stored(const std::string& folder) {
    const Json doc = app().settings.snapshot();
    const Json folders = util::get_or(doc, "media_printer_folders", Json::object());
    for (const auto& [part, value] : folders.items())
      if (value == Json(folder)) return true;
    const Json pins = util::get_or(doc, "art_folders", Json::array());
    for (const auto& pin : pins)
      if (pin == Json(folder)) return true;
    return util::get_or(doc, "art_source", "") == Json(folder);
  }
  // A name counts as stored if it is a known media type, a key of the printer folders or
  // rotations, or a pinned part. The pins are searched as JSON text with the quotes included, so
  // "Mugs" is not found in "Mugs2".
  bool name_stored(const std::string& name) {
    const Json doc = app().settings.snapshot();
    return isi::media_type_names(doc).count(name) > 0 || util::get_or(doc, "media_printer_folders", Json::object()).contains(name) ||
           util::get_or(doc, "media_rotations", Json::object()).contains(name) ||
           util::get_or(doc, "pinned_parts", Json::array()).dump().find(Json(name).dump()) != std::string::npos;
  }
};

using FolderRoad = std::function<Reply(StoringRoads&, const std::string& folder)>;
using NameRoad = std::function<Reply(StoringRoads&, const std::string& name)>;

// Nine folders go through six roads, 54 requests in all. The trace names the road and folder,
// since the checks are shared by all of them.
TEST_F(StoringRoads, EveryRoadRefusesTheSameFolders) {
  const fs::path program = app().paths.base_dir;
  // These folders really exist, so a refusal can't come from a missing folder but only from their
  // place in the program folder.
  for (const char* sub : {"_update", "static", "templates"}) fs::create_directories(program / sub);
  test::write_file(outside.path() / "a-file", "x");
  // The file system's root, a relative path, the program folder, its parent, folders inside it
  // (one not yet made), and a name with a control character.
  const std::string refused[] = {
      "/",
      "printers/Mugs",
      program.string(),
      program.parent_path().string(),
      (program / "_update").string(),
      (program / "static").string(),
      (program / "templates").string(),
      (program / "new-inside").string(),
      (outside.path() / "Mugs\x01").string(),
  };
  const std::pair<const char*, FolderRoad> roads[] = {
      {"settings", [](StoringRoads& s, const std::string& f) { return s.call("PUT", "/api/settings", Json{{"media_printer_folders", Json{{"Plates", f}}}}); }},
      {"settings art", [](StoringRoads& s, const std::string& f) { return s.call("PUT", "/api/settings", Json{{"art_source", f}}); }},
      {"create-media", [](StoringRoads& s, const std::string& f) {
         // create_folder is on, so a road that made the folder before checking it would leave
         // "new-inside" behind. The check after the loops looks for that.
         return s.call("POST", "/api/create-media", Json{{"name", "Plates"}, {"isi_folder", f}, {"create_folder", true}});
       }},
      {"wizard save", [](StoringRoads& s, const std::string& f) { return s.call("POST", "/api/wizard/save", Json{{"art_folders", Json::array({f})}}); }},
      {"art folders", [](StoringRoads& s, const std::string& f) { return s.call("POST", "/api/art-folders", Json{{"path", f}}); }},
      {"wizard import", [](StoringRoads& s, const std::string& f) {
         // The folder stands in two settings of the imported file, and neither may bring it in.
         return s.import(Json{{"media_printer_folders", Json{{"Plates", f}}}, {"art_folders", Json::array({f})}});
       }},
  };
  for (const auto& [road, send] : roads) {
    for (const auto& folder : refused) {
      SCOPED_TRACE(std::string(road) + ": " + folder);
      const Reply r = send(*this, folder);
      // The import's status is left open; for that road the test asks only that the folder isn't
      // stored.
      if (std::string(road) != "wizard import") {
        EXPECT_EQ(r.status, 400) << r.body.dump();
      }
      EXPECT_FALSE(folder_stored(folder));
    }
  }
  EXPECT_FALSE(fs::exists(program / "new-inside"));
  // The shop's own folders pass every road.
  EXPECT_EQ(call("PUT", "/api/settings", Json{{"media_printer_folders", Json{{"Cups", good_folder}, {"Plates", good_folder}}}}).status, 200);
  EXPECT_EQ(call("POST", "/api/art-folders", Json{{"path", good_folder}}).status, 200);
}

TEST_F(StoringRoads, CreateFolderMakesOnlyTheLastStepOfAFolderThatPassesTheRule) {
  // Three steps are missing here: "no", "such" and "Plates". Only the last one may be made, so the
  // request fails.
  const fs::path deep = outside.path() / "no" / "such" / "Plates";
  auto r = call("POST", "/api/create-media", Json{{"name", "Plates"}, {"isi_folder", deep.string()}, {"create_folder", true}});
  EXPECT_EQ(r.status, 400) << r.body.dump();
  // Not even the first step may be left behind by a refused request.
  EXPECT_FALSE(fs::exists(outside.path() / "no"));
  // A share must exist: none is made.
  test::TempDir shares("tm-shares");
  ::setenv("QUARVEL_UNC_ROOT", shares.path().c_str(), 1);
  // Unescaped, the folder is \\nas\share\Plates. The variable is set only around this call, so the
  // requests after it don't see it.
  r = call("POST", "/api/create-media", Json{{"name", "Plates"}, {"isi_folder", "\\\\nas\\share\\Plates"}, {"create_folder", true}});
  ::unsetenv("QUARVEL_UNC_ROOT");
  EXPECT_EQ(r.status, 400) << r.body.dump();
  EXPECT_TRUE(fs::is_empty(shares.path()));
  // Both refusals above used the name "Plates", and neither may have stored the part without its
  // folder.
  EXPECT_FALSE(name_stored("Plates"));
  // One missing step below a folder of the shop is made.
  const fs::path one = outside.path() / "Plates";
  // The same name now succeeds, because the parent folder exists and only "Plates" itself is
  // missing.
  r = call("POST", "/api/create-media", Json{{"name", "Plates"}, {"isi_folder", one.string()}, {"create_folder", true}});
  EXPECT_EQ(r.status, 200) << r.body.dump();
  EXPECT_TRUE(fs::is_directory(one));
}

TEST_F(StoringRoads, EveryRoadRefusesTheSameNames) {
  // Windows device names in either letter case, also with the digit 0 or a superscript digit;
  // blanks at an end; a name one character over the limit and one of 300; and a dot inside the
  // name.
  const std::string refused[] = {"CON", "COM1", "NUL", "LPT1 ", "lpt9", "COM0", "LPT0", "COM\u00b9", "COM\u00b2", "LPT\u00b3",
                                 "Mugs ", " Mugs", std::string(300, 'a'), std::string(isi::PART_NAME_MAX + 1, 'b'), "a.b"};
  const std::pair<const char*, NameRoad> roads[] = {
      {"settings folders", [](StoringRoads& s, const std::string& n) {
         return s.call("PUT", "/api/settings", Json{{"media_printer_folders", Json{{n, s.good_folder}}}});
       }},
      {"settings rotations", [](StoringRoads& s, const std::string& n) { return s.call("PUT", "/api/settings", Json{{"media_rotations", Json{{n, 90}}}}); }},
      {"settings pinned", [](StoringRoads& s, const std::string& n) { return s.call("PUT", "/api/settings", Json{{"pinned_parts", Json::array({n})}}); }},
      {"create-media", [](StoringRoads& s, const std::string& n) {
         // The folder is a valid one, so only the name can be the reason for a refusal.
         return s.call("POST", "/api/create-media", Json{{"name", n}, {"isi_folder", s.good_folder}});
       }},
      {"rename tab", [](StoringRoads& s, const std::string& n) { return s.call("POST", "/api/rename-tab", Json{{"old", "Cups"}, {"new", n}}); }},
      {"tab order", [](StoringRoads& s, const std::string& n) { return s.call("PUT", "/api/tab-order", Json{{"order", Json::array({"Cups", n})}}); }},
      {"new preset", [](StoringRoads& s, const std::string& n) {
         return s.call("POST", "/api/presets", Json{{"name", "Matte"}, {"category", n}});
       }},
      {"preset tabs", [](StoringRoads& s, const std::string& n) { return s.call("POST", "/api/presets/p1/assign-multi", Json{{"tabs", Json::array({n})}}); }},
      {"preset edit", [](StoringRoads& s, const std::string& n) { return s.call("PUT", "/api/presets/p1", Json{{"category", n}}); }},
      {"wizard import", [](StoringRoads& s, const std::string& n) {
         // The name is a key in two settings of the imported file, so both ways in are tried at
         // once.
         return s.import(Json{{"media_printer_folders", Json{{n, s.good_folder}}}, {"media_rotations", Json{{n, 90}}}});
       }},
  };
  for (const auto& [road, send] : roads) {
    // Kept as a string for the comparisons below. The test for the prefix "preset" takes in
    // "preset tabs" and "preset edit" but not "new preset", which is therefore named on its own.
    const std::string r_name = road;
    // These roads trim what they are given: a name with a blank at an end is stored trimmed.
    const bool trims = r_name == "create-media" || r_name == "rename tab" || r_name.rfind("preset", 0) == 0 || r_name == "new preset";
    for (const auto& name : refused) {
      SCOPED_TRACE(r_name + ": '" + name + "'");
      // Trimmed, both become "Mugs", a valid name, so no refusal is due. "LPT1 " is not skipped:
      // its trimmed form is still a device name.
      if (trims && (name == "Mugs " || name == " Mugs")) continue;
      const Reply r = send(*this, name);
      if (r_name != "wizard import") {
        EXPECT_EQ(r.status, 400) << r.body.dump();
      }
      EXPECT_FALSE(name_stored(name));
      // A road that trims could store the name without its blank, which the check above would not
      // find.
      if (name == "LPT1 ") {
        EXPECT_FALSE(name_stored("LPT1"));
      }
    }
  }
  // The refused renames and the refused folder maps must have left the part from SetUp in place.
  EXPECT_TRUE(name_stored("Cups"));
}

}  // namespace
