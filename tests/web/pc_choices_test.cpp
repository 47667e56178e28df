// Which folders and programs of this PC the program reads, writes and runs is chosen on this PC:
// through real sockets, a LAN device (from a network of the test's own) is refused every such
// change on every road while the rest of its settings change is taken, setup stays finished for
// it, and on this PC every such folder passes the folder rule.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "support/isolated_network.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"
#include "web/lan_access.hpp"
#include "webcore_fixture.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* LAN = "192.168.1.77";
constexpr const char* THIS_PC = "127.0.0.1";

struct Reply {
  int status = 0;
  Json json;
};

class PcChoices : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    net_ = IsolatedNetwork::create({LAN}, &why);
    if (!net_) GTEST_SKIP() << why;
    fs::create_directories(rip() / "Gloss_998x750");
    fs::create_directories(beside() / "art");
    web::load_translations(t_.app());
    t_.app().settings.update([&](Json& d) {
      d["onyx_root"] = rip().string();
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Gloss"}, {"folder", (rip() / "Gloss_998x750").string()}}});
      d["media_printer_folders"] = Json{{"Mugs", (beside() / "printer").string()}};
    });
    web::force_lan_ip(t_.app(), std::string("192.168.1.20"));
    ASSERT_EQ(t_.start_on(net_->listen_socket(PORT), PORT), PORT);
  }

  Reply call(const std::string& from, const std::string& method, const std::string& path, const Json& body) {
    const std::string text = body.is_null() ? std::string() : body.dump();
    RawReply r = exchange(net_->client_socket(from), PORT, request_text(method, path, PORT, text));
    Reply out{r.status, Json()};
    auto parsed = util::try_parse_json(r.body);
    if (parsed) out.json = *parsed;
    return out;
  }

  fs::path rip() const { return outside_.path() / "rip"; }
  fs::path beside() const { return outside_.path(); }
  const fs::path& program() const { return t_.base_dir(); }
  Json stored() { return t_.app().settings.snapshot(); }

  std::unique_ptr<IsolatedNetwork> net_;
  TempDir outside_;
  TestApp t_;
};

// One road that chooses a folder or program of this PC: the request that names `folder` for it.
struct Road {
  const char* name;
  const char* method;
  const char* path;
  const char* key;  // the key the refusal names
  std::function<Json(const std::string& folder)> body;
};

std::vector<Road> roads() {
  auto setting = [](const char* key) { return [key](const std::string& f) { return Json{{key, f}}; }; };
  return {
      {"settings onyx_root", "PUT", "/api/settings", "onyx_root", setting("onyx_root")},
      {"settings onyx_exe_path", "PUT", "/api/settings", "onyx_exe_path", setting("onyx_exe_path")},
      {"settings art_source", "PUT", "/api/settings", "art_source", setting("art_source")},
      {"settings isi_output_folder", "PUT", "/api/settings", "isi_output_folder", setting("isi_output_folder")},
      {"settings autoprep_parts_root", "PUT", "/api/settings", "autoprep_parts_root", setting("autoprep_parts_root")},
      {"settings scan_code_folder", "PUT", "/api/settings", "scan_code_folder", setting("scan_code_folder")},
      {"settings media_printer_folders", "PUT", "/api/settings", "media_printer_folders",
       [](const std::string& f) { return Json{{"media_printer_folders", Json{{"Mugs", f}}}}; }},
      {"new preset", "POST", "/api/presets", "presets",
       [](const std::string& f) { return Json{{"name", "Matte"}, {"folder", f}}; }},
      {"preset edit", "PUT", "/api/presets/p1", "presets", [](const std::string& f) { return Json{{"folder", f}}; }},
      {"scan", "POST", "/api/scan", "onyx_root", [](const std::string& f) { return Json{{"path", f}}; }},
      {"create media", "POST", "/api/create-media", "media_printer_folders",
       [](const std::string& f) { return Json{{"name", "Cups"}, {"isi_folder", f}}; }},
      {"art folder", "POST", "/api/art-folders", "art_folders", [](const std::string& f) { return Json{{"path", f}}; }},
  };
}

TEST_F(PcChoices, ALanDeviceChoosesNoFolderOnAnyRoad) {
  const Json before = stored();
  for (const auto& road : roads()) {
    SCOPED_TRACE(road.name);
    // A folder the rule would take from this PC: only where the caller sits refuses it.
    const Reply r = call(LAN, road.method, road.path, road.body((rip() / "Other_998x750").string()));
    EXPECT_EQ(r.status, 403) << r.json.dump();
    EXPECT_EQ(r.json.value("code", ""), "set_on_this_pc");
    EXPECT_EQ(r.json.value("key", ""), road.key);
    EXPECT_EQ(stored(), before);
  }
}

TEST_F(PcChoices, TheRestOfALanSettingsChangeIsTaken) {
  const std::string output = stored().value("isi_output_folder", "");
  const Reply r = call(LAN, "PUT", "/api/settings",
                       Json{{"alert_color", "#123456"}, {"isi_output_folder", (beside() / "out").string()},
                            {"onyx_root", rip().string()}});  // the RIP folder as stored: no change
  EXPECT_EQ(r.status, 403) << r.json.dump();
  EXPECT_EQ(r.json.value("key", ""), "isi_output_folder");
  EXPECT_EQ(stored().value("alert_color", ""), "#123456");
  EXPECT_EQ(stored().value("isi_output_folder", ""), output);
  // The page shows those fields read-only on a LAN device.
  EXPECT_EQ(call(LAN, "GET", "/api/settings", Json()).json.value("caller_is_this_pc", true), false);
  EXPECT_EQ(call(THIS_PC, "GET", "/api/settings", Json()).json.value("caller_is_this_pc", false), true);
  // The same values sent back unchanged are no change of a folder.
  EXPECT_EQ(call(LAN, "PUT", "/api/settings", Json{{"onyx_root", rip().string()}, {"alert_volume", 30}}).status, 200);
}

TEST_F(PcChoices, SetupStaysFinishedForEveryCallerButThisPc) {
  const std::string root = rip().string();
  EXPECT_EQ(call(LAN, "PUT", "/api/settings", Json{{"onyx_root", ""}}).status, 403);
  const Reply own = call(THIS_PC, "PUT", "/api/settings", Json{{"onyx_root", ""}});
  EXPECT_EQ(own.status, 400) << own.json.dump();
  EXPECT_EQ(own.json.value("code", ""), "onyx_root_required");
  EXPECT_EQ(stored().value("onyx_root", ""), root);

  const struct {
    const char* path;
    Json body;
  } wizard[] = {
      {"/api/wizard/save", Json{{"isi_output_folder", "/etc"}, {"art_folders", Json::array({"/etc", "/home"})}}},
      {"/api/wizard/import", Json{{"path", beside().string()}}},
      {"/api/wizard/close-peer", Json{{"port", 5112}}},
      {"/api/wizard/launch-uninstaller", Json{{"path", "C:\\Tollmark\\unins000.exe"}}},
  };
  const Json before = stored();
  for (int round = 0; round < 2; ++round) {
    for (const auto& w : wizard) {
      SCOPED_TRACE(std::string(w.path) + " round " + std::to_string(round));
      EXPECT_EQ(call(LAN, "POST", w.path, w.body).status, 403);
      EXPECT_EQ(stored().value("isi_output_folder", ""), before.value("isi_output_folder", ""));
      EXPECT_EQ(stored().value("art_folders", Json::array()), before.value("art_folders", Json::array()));
    }
    // Whatever the settings say later (a file changed by hand, as loaded), the wizard stays closed to others.
    Json by_hand = stored();
    by_hand["onyx_root"] = "";
    t_.app().settings.replace(std::move(by_hand));
  }
}

// A RIP folder the rule refuses is refused before it is walked: what lies below it (here a folder
// the disk cannot read; in a shop, a share that hangs) is never looked at.
TEST_F(PcChoices, ARefusedRipFolderIsNeverWalked) {
  const fs::path inside = program() / "inside";
  fs::create_directories(inside / "Gloss_998x750");
  t_.faults().fail_reads_under(inside, EIO);
  const Json before = stored();
  const Reply r = call(THIS_PC, "POST", "/api/scan", Json{{"path", inside.string()}});
  EXPECT_EQ(r.status, 400) << r.json.dump();
  EXPECT_EQ(r.json.value("key", ""), "onyx_root") << r.json.dump();
  EXPECT_EQ(stored(), before);
}

TEST_F(PcChoices, OnThisPcEveryFolderPassesTheRuleOnEveryRoad) {
  const struct {
    const char* name;
    std::string folder;
  } refused[] = {
      {"root", "/"},
      {"relative", "rip/Gloss_998x750"},
      {"program folder", program().string()},
      {"inside the program folder", (program() / "static").string()},
      {"above the program folder", program().parent_path().string()},
      {"control characters", (rip() / "a\x01").string()},
      {"a drive in the long-path form", "\\\\?\\C:\\"},
      {"this PC's drive as a share", "\\\\localhost\\C$"},
      {"this PC's drive as a long-form share", "\\\\?\\UNC\\127.0.0.1\\C$\\"},
  };
  // On this PC the wizard's save is one more road.
  std::vector<Road> all = roads();
  auto wizard = [](const char* key) {
    return [key](const std::string& f) { return Json{{key, f}, {"paths_only", true}}; };
  };
  for (const char* key : {"onyx_root", "isi_output_folder", "autoprep_parts_root"})
    all.push_back({key, "POST", "/api/wizard/save", key, wizard(key)});
  all.push_back({"wizard art folders", "POST", "/api/wizard/save", "art_folders",
                 [](const std::string& f) { return Json{{"art_folders", Json::array({f})}, {"paths_only", true}}; }});
  const Json before = stored();
  for (const auto& road : all) {
    for (const auto& k : refused) {
      SCOPED_TRACE(std::string(road.name) + ": " + k.name);
      const Reply r = call(THIS_PC, road.method, road.path, road.body(k.folder));
      EXPECT_EQ(r.status, 400) << r.json.dump();
      EXPECT_EQ(stored(), before);
    }
  }
}

TEST_F(PcChoices, AHotFolderLiesInsideTheRipFolder) {
  fs::create_directories(beside() / "hot");
  for (const char* path : {"/api/presets", "/api/presets/p1"}) {
    SCOPED_TRACE(path);
    const std::string method = std::string(path) == "/api/presets" ? "POST" : "PUT";
    const Reply out = call(THIS_PC, method, path, Json{{"name", "Matte"}, {"folder", (beside() / "hot").string()}});
    EXPECT_EQ(out.status, 400) << out.json.dump();
    const Reply in = call(THIS_PC, method, path, Json{{"name", "Matte"}, {"folder", (rip() / "Matte_998x750").string()}});
    EXPECT_EQ(in.status, 200) << in.json.dump();
  }
}

TEST_F(PcChoices, ScanCodePartNamesHoldToThePartNameRule) {
  const Json before = stored().value("scan_code_part_map", Json::object());
  const struct {
    const char* name;
    Json map;
    const char* entry;
  } refused[] = {
      {"parent", Json{{"Mugs", "../x"}}, "Mugs"},
      {"separator", Json{{"Mugs", "a/b"}}, "Mugs"},
      {"device name", Json{{"Mugs", "CON"}}, "Mugs"},
      {"control character", Json{{"Mugs", "a\x01"}}, "Mugs"},
      {"too long", Json{{"Mugs", std::string(300, 'a')}}, "Mugs"},
      {"our part's name", Json{{"Cups", "CUP"}, {"../up", "UP"}}, "../up"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.name);
    const Reply r = call(THIS_PC, "PUT", "/api/settings", Json{{"scan_code_part_map", k.map}});
    EXPECT_EQ(r.status, 400) << r.json.dump();
    EXPECT_EQ(r.json.value("entry", ""), k.entry);
    EXPECT_EQ(stored().value("scan_code_part_map", Json::object()), before);
  }
  const Json fine{{"Mugs", "MUG_2"}, {"Cups", "Tasse-1"}};
  EXPECT_EQ(call(LAN, "PUT", "/api/settings", Json{{"scan_code_part_map", fine}}).status, 200);
  EXPECT_EQ(stored().value("scan_code_part_map", Json::object()), fine);
}

// The program's own changes pass the same rule: a RIP folder put inside the program folder by hand
// gives no preset whose hot folder lies there, and the entry left out is named in the log.
TEST_F(PcChoices, AChangeTheProgramMakesItselfIsHeldToTheRule) {
  const fs::path inside = program() / "rip";
  fs::create_directories(inside / "Matte_998x750");
  Json by_hand = stored();  // the file as loaded: the rules judge changes, not what the disk holds
  by_hand["onyx_root"] = inside.string();
  t_.app().settings.replace(std::move(by_hand));
  LogCapture log;
  rip::rescan_presets(t_.app(), inside.string());
  const Json presets = stored()["presets"];
  for (const auto& p : presets)
    EXPECT_EQ(p.value("folder", "").find(program().string()), std::string::npos) << p.dump();
  EXPECT_TRUE(log.contains("the entry 'Matte_998x750' of the RIP folder left out: err_hot_folder_program")) << log.text();
}

// The rule sits in the store: every road of a change is held to it, not only the routes' own
// change. A refused change throws the rule's refusal and leaves the document, and the file, as
// they were; the part of a change that passes is kept.
TEST_F(PcChoices, EveryRoadOfTheSettingsStoreIsHeldToTheRule) {
  auto& settings = t_.app().settings;
  ASSERT_FALSE(settings.save());
  const std::string inside = (program() / "out").string();
  const std::string file = read_text(settings.path());
  const struct {
    const char* name;
    std::function<void()> change;
  } roads[] = {
      {"update", [&] { settings.update([&](Json& d) { d["isi_output_folder"] = inside; }); }},
      {"set", [&] { settings.set("scan_code_folder", inside); }},
      {"set inside update", [&] { settings.update([&](Json&) { settings.set("autoprep_parts_root", inside); }); }},
      {"update, then save inside it",
       [&] {
         settings.update([&](Json& d) {
           d["art_source"] = inside;
           (void)settings.save();
         });
       }},
      {"a new preset", [&] {
         settings.update([&](Json& d) { d["presets"].push_back(Json{{"id", "p2"}, {"folder", inside}}); });
       }},
  };
  const Json before = stored();
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    try {
      road.change();
      ADD_FAILURE() << "the change was taken";
    } catch (const core::HttpError& refused) {
      EXPECT_EQ(refused.status, 400);
      EXPECT_EQ(refused.key.rfind("err_", 0), 0u) << refused.key;
    }
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(read_text(settings.path()), file);
  }

  // An update inside another one is judged on what it brings: a refused part is undone alone.
  settings.update([&](Json& d) {
    d["alert_color"] = "#654321";
    EXPECT_THROW(settings.update([&](Json& inner) { inner["isi_output_folder"] = inside; }), core::HttpError);
  });
  EXPECT_EQ(stored().value("alert_color", ""), "#654321");
  EXPECT_EQ(stored().value("isi_output_folder", ""), before.value("isi_output_folder", ""));
}

}  // namespace
}  // namespace tollmark::test
