// The settings load as the real program runs it at start.
#include <gtest/gtest.h>
#include <signal.h>

#include "settings/settings_store.hpp"
#include "support/server_args.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Starts the real server process on a temporary folder holding prepared settings, or none, and
// checks what the load made of them. The usual path is to write tollmark_config.json and perhaps
// its .bak mirror, start the server, wait until it is ready, perhaps call it over HTTP, stop it
// with SIGTERM and then read the files and the log. Stopping comes before reading the files
// because a running server may save them again. Between them the tests cover damaged files, a
// first start, values of the wrong shape or type, and entries the settings rules refuse.
TEST(SettingsStart, DamagedSettingsWithAGoodMirrorAreRestoredAndTheProgramServes) {
  TempDir dir;
  // Cut off after the comma, so it does not parse. The printer name is the same in both files;
  // language and zz_custom are only in the mirror and show that it was read.
  write_file(dir.path() / "tollmark_config.json", "{\"printer_name\": \"Line 1\",");
  write_file(dir.path() / "tollmark_config.json.bak",
             R"({"printer_name": "Line 1", "language": "de", "zz_custom": {"kept": true}})");
  int port = free_port_range(10);
  // The first-start test below sees this language id detected as 'de', the language the mirror
  // also holds. The language alone thus can't show where it came from; the missing "First run"
  // line at the end does.
  ServerProcess server(dir.path(), server_args(port), {{"QUARVEL_UI_LANGID", "0x0407"}});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  auto ping = client(port)->Get("/api/ping");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->status, 200);

  server.signal(SIGTERM);
  // A clean stop means exit code 0. A wait that ends without an exit code does not equal 0 and
  // fails here too.
  EXPECT_EQ(server.wait_exit(), 0);
  // Read after the stop: background steps of the start may save the settings again meanwhile.
  const std::string text = read_text(dir.path() / "tollmark_config.json");
  // Compared byte for byte: the restore must leave the mirror in the same written form as the
  // file, not just with equal values.
  EXPECT_EQ(text, read_text(dir.path() / "tollmark_config.json.bak"));
  // rfind with position 0 asks whether the text starts with this. It fixes CRLF line ends, an
  // indent of two spaces and "machine" as the first key.
  EXPECT_EQ(text.rfind("{\r\n  \"machine\": \"\",\r\n", 0), 0u);
  EXPECT_EQ(text.back(), '}');
  Json saved = Json::parse(text);
  EXPECT_EQ(saved["printer_name"], "Line 1");
  // A key the user added, nested value included, must survive the restore and the rewrite.
  EXPECT_EQ(saved["zz_custom"]["kept"], true);
  ASSERT_EQ(saved["data_notices"].size(), 1u);
  EXPECT_EQ(saved["data_notices"][0]["kind"], "config_restored");
  // The end of the file name varies, so the name is taken from the notice; this also proves that
  // the notice points to a file that exists.
  const std::string kept = saved["data_notices"][0]["file"].get<std::string>();
  EXPECT_EQ(kept.rfind("tollmark_config.json.corrupt-", 0), 0u);
  EXPECT_TRUE(fs::exists(dir.path() / kept));

  const std::string log = server.log_text();
  EXPECT_NE(log.find("Config restored from tollmark_config.json.bak"), std::string::npos);
  EXPECT_NE(log.find("Loaded translations: de"), std::string::npos);
  EXPECT_NE(log.find("Config loaded: " + (dir.path() / "tollmark_config.json").string()), std::string::npos);
  EXPECT_EQ(log.find("First run"), std::string::npos);
}

TEST(SettingsStart, FirstStartTakesThePcLanguageAndWritesFileAndMirrorAlike) {
  TempDir dir;
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port), {{"QUARVEL_UI_LANGID", "0x0407"}});
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_NE(server.log_text().find("First run: detected OS UI language 'de'"), std::string::npos);
  const fs::path file = dir.path() / "tollmark_config.json";
  ASSERT_TRUE(fs::exists(file)) << "the first start saved no settings";
  const std::string text = read_text(file);
  EXPECT_EQ(text, read_text(dir.path() / "tollmark_config.json.bak"));
  Json saved = Json::parse(text);
  EXPECT_EQ(saved["language"], "de");
  // Parsing the file and writing it again must give the same text, so a save without a change
  // leaves the bytes alone.
  EXPECT_EQ(text, settings::config_json(saved));  // the one written form
  // The first line feed must directly follow the first carriage return: in "{\r\n" the pair is at
  // 1 and the line feed at 2. A bare line feed earlier on, or a text without line ends, fails.
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1);
  EXPECT_NE(text.back(), '\n');
}

TEST(SettingsStart, WrongShapedValuesAreResetWithOneErrorLine) {
  TempDir dir;
  // An object where a list belongs, a list where an object belongs, and a text. The log line must
  // name the three together, in this order.
  write_file(dir.path() / "tollmark_config.json",
             R"({"presets": {"a": 1}, "ink_prices": [], "tab_order": "x", "config_version": 2, "profiles_in_use": []})");
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  const std::string log = server.log_text();
  const std::string line = "Config values of the wrong shape were reset: presets, ink_prices, tab_order";
  auto at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  // Searches on from just after the first hit, so a second copy of the line fails.
  EXPECT_EQ(log.find(line, at + 1), std::string::npos);
}

TEST(SettingsStart, ValuesOfTheWrongTypeMakeADamagedFileAndTheMirrorKeepsThePresets) {
  const std::string damaged = R"({"onyx_root": "/srv/onyx", "printer_name": "Line 2", "presets": "abc"})";
  const std::string mirror =
      R"({"onyx_root": "/srv/onyx", "printer_name": "Line 1", "presets": [{"id": "a1b2c3d4e5f6", "name": "Mugs",)"
      R"( "folder": "/srv/onyx/Mugs", "resolution": "720x720", "assigned_categories": ["Mug"]}]})";
  struct Case {
    const char* name;
    bool with_mirror;
    // With a good mirror its values replace the damaged file's whole. Without one the damaged
    // file's usable values stay, and only the presets fall back to an empty list.
    const char* notice;
    const char* printer_name;  // whose values were loaded
    size_t presets;
  } cases[] = {
      {"a good mirror", true, "config_restored", "Line 1", 1},
      {"no mirror", false, "config_repaired", "Line 2", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "tollmark_config.json";
    const fs::path bak = dir.path() / "tollmark_config.json.bak";
    write_file(file, damaged);
    if (c.with_mirror) write_file(bak, mirror);
    int port = free_port_range(10);
    ServerProcess server(dir.path(), server_args(port));
    ASSERT_TRUE(server.wait_ready(port)) << server.output();
    auto http = client(port);
    // Any save after the start: it must not write over the good list in the mirror.
    auto saved = http->Post("/api/config", R"({"multi_mode": true})", "application/json");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->status, 200) << saved->body;
    // The notices are read over HTTP, so this has to come before the stop.
    auto listed = http->Get("/api/data-notices");
    ASSERT_TRUE(listed);
    Json notices = Json::parse(listed->body)["notices"];
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);

    ASSERT_EQ(notices.size(), 1u) << notices.dump();
    EXPECT_EQ(notices[0]["kind"], c.notice);
    const std::string kept = notices[0].value("file", "");
    EXPECT_EQ(kept.rfind("tollmark_config.json.corrupt-", 0), 0u) << kept;
    EXPECT_EQ(read_text(dir.path() / kept), damaged) << "the damaged file is kept as it was";
    // The save made over HTTP must have reached both files, and neither may have lost the presets.
    for (const fs::path& p : {file, bak}) {
      SCOPED_TRACE(p.filename().string());
      Json now = Json::parse(read_text(p));
      EXPECT_EQ(now["printer_name"], c.printer_name);
      EXPECT_EQ(now["multi_mode"], true);
      ASSERT_TRUE(now["presets"].is_array());
      ASSERT_EQ(now["presets"].size(), c.presets);
      // Indexing an empty list with [0] on a non-const Json would add a null element, so the look
      // inside is made only when a preset is expected.
      if (c.presets) {
        EXPECT_EQ(now["presets"][0]["id"], "a1b2c3d4e5f6");
      }
    }
    const std::string log = server.log_text();
    EXPECT_NE(log.find("Config file corrupt or unreadable: values of the wrong type: presets"), std::string::npos) << log;
  }
}

TEST(SettingsStart, LanNetworksOutsideThePrivateSpaceAreDroppedAtLoad) {
  TempDir dir;
  write_file(dir.path() / "tollmark_config.json",
             R"({"printer_name": "Line 1", "lan_networks": ["0.0.0.0/0", "192.168.5.0/24", "8.8.8.0/24"]})");
  int port = free_port_range(10);
  ServerProcess server(dir.path(), server_args(port));
  ASSERT_TRUE(server.wait_ready(port)) << server.output();
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0);
  // Read from the file after the stop: the refused networks must be gone from the stored settings,
  // not merely ignored while running. The printer name shows that the rest was kept.
  Json saved = Json::parse(read_text(dir.path() / "tollmark_config.json"));
  EXPECT_EQ(saved["lan_networks"], Json::array({"192.168.5.0/24"}));
  EXPECT_EQ(saved["printer_name"], "Line 1");
  const std::string log = server.log_text();
  EXPECT_NE(log.find("Dropped the LAN network '0.0.0.0/0' (loaded settings)"), std::string::npos) << log;
  EXPECT_NE(log.find("Dropped the LAN network '8.8.8.0/24' (loaded settings)"), std::string::npos) << log;
}

// The start's own settings pass the settings rules as every change does: a parts folder of the
// command line inside the program folder is logged and not stored, one beside it is taken.
TEST(SettingsStart, APartsFolderOfTheCommandLineIsHeldToTheFolderRule) {
  // Created outside the loop and apart from the program folders, so a path in it can't fall inside
  // one of them.
  TempDir beside;
  const struct {
    const char* name;
    bool inside;
    bool stored;
  } cases[] = {{"inside the program folder", true, false}, {"beside the program folder", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_setup_done_settings(dir.path());
    const std::string parts = ((c.inside ? dir.path() : beside.path()) / "parts").string();
    int port = free_port_range(10);
    std::vector<std::string> args = server_args(port);
    args.insert(args.end(), {"--parts-root", parts});
    ServerProcess server(dir.path(), args);
    ASSERT_TRUE(server.wait_ready(port)) << server.output();
    auto r = client(port)->Get("/api/settings");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // A missing key reads as an empty text, which differs from the path and so counts as not
    // stored.
    EXPECT_EQ(Json::parse(r->body).value("autoprep_parts_root", "") == parts, c.stored) << r->body;
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    const std::string log = server.log_text();
    // Compares two truths: the line must be there when the folder is refused and must be absent
    // when it is taken.
    EXPECT_EQ(log.find("the AutoPrep parts folder of the start not stored: err_setting_folder_program "
                       "(autoprep_parts_root)") != std::string::npos,
              !c.stored)
        << log;
  }
}

}  // namespace
}  // namespace tollmark::test
