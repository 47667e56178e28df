// The wizard's read-only folder checks, the resolutions with seed folders and the profile library,
// through HTTP on RIP folder trees built by the tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/request_body.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "settings/settings_defaults.hpp"
#include "setup/wizard/wizard_routes.hpp"
#include "support/isolated_network.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {
namespace fs = std::filesystem;

class RipLibrary : public ::testing::Test {
 protected:
  // The defaults go in first, since replacing the settings afterwards would drop the RIP folder.
  // The server is not started here: tests build their folders or change settings and then call
  // start().
  void SetUp() override {
    t_.app().settings.replace(settings::default_config());
    t_.app().settings.set("onyx_root", root_.path().string());
    web::load_translations(t_.app());
  }
  void start() { ASSERT_GT(t_.start(), 0); }
  void dir(const std::string& rel) { fs::create_directories(root_.path() / rel); }
  // Expects a 200 and returns the parsed body, so tests of a refusal use the client directly.
  Json post(const std::string& path, const Json& body) {
    auto r = t_.client()->Post(path, body.dump(), "application/json");
    EXPECT_EQ(r->status, 200) << path << " " << r->body;
    return Json::parse(r->body);
  }
  Json get(const std::string& path) {
    auto r = t_.client()->Get(path);
    EXPECT_EQ(r->status, 200) << path << " " << r->body;
    return Json::parse(r->body);
  }
  // Declared before t_ and therefore destroyed after it, so the folder is still there while the
  // app is torn down.
  TempDir root_{"tollmark-rip"};
  TestApp t_;
};

// The wizard counts the presets the dashboard will list from the same folder: every visible
// sub-folder, those that give no resolution named apart (they take no PDF until one is set).
TEST_F(RipLibrary, CheckRipFolderCountsThePresetsTheDashboardLists) {
  // Seven folders at the top level, as Hot/info also creates Hot. INFO and .cache are not counted,
  // which leaves 5, and of these Hot and Old Stuff carry no size in their names, which gives the 2
  // without a resolution.
  for (const char* d : {"INFO", "Recommended G7 Profiles_624x600", "Custom_780X900", "Old Stuff", ".cache", "Hot/info",
                        "Premium Coated_624x600 - 2"})
    dir(d);
  write_file(root_.path() / "readme.txt", "x");
  // The folder scanned is the RIP folder: the presets' hot folders lie inside it.
  t_.app().settings.set("onyx_root", root_.path().string());
  start();
  // The blanks around the path are trimmed, the names come back sorted, and readme.txt is no
  // preset because it is not a folder.
  EXPECT_EQ(post("/api/wizard/check-onyx-folder", Json{{"path", " " + root_.path().string() + " "}}),
            (Json{{"exists", true},
                  {"quicksets", 5},
                  {"preset_names",
                   {"Custom_780X900", "Hot", "Old Stuff", "Premium Coated_624x600 - 2", "Recommended G7 Profiles_624x600"}},
                  {"without_resolution", 2},
                  {"without_resolution_names", {"Hot", "Old Stuff"}}}));
  // The configuration lists presets from a scan, so the scan runs first; the loop below then
  // counts by the dashboard's own flags and must reach the same 5 and 2.
  rip::rescan_presets(t_.app(), root_.path().string());
  size_t listed = 0, unresolved = 0;
  const auto config = get("/api/config");
  for (const Json& p : config["presets"]) {
    if (p.value("hidden", false) || p.value("missing", false)) continue;
    ++listed;
    if (p.value("no_resolution", false)) ++unresolved;
  }
  EXPECT_EQ(listed, 5u) << config["presets"].dump();
  EXPECT_EQ(unresolved, 2u) << config["presets"].dump();
  // A blank path, an absent one and a folder that does not exist share one answer with all its
  // keys, so the page need not tell them apart.
  for (const Json& body : {Json{{"path", "   "}}, Json::object(), Json{{"path", (root_.path() / "none").string()}}})
    EXPECT_EQ(post("/api/wizard/check-onyx-folder", body),
              (Json{{"exists", false},
                    {"quicksets", 0},
                    {"preset_names", Json::array()},
                    {"without_resolution", 0},
                    {"without_resolution_names", Json::array()}}));
  // A path past the longest a path may be is refused, naming the field and the limit.
  auto too_long = t_.client()->Post("/api/wizard/check-onyx-folder",
                                    Json{{"path", std::string(core::PATH_TEXT_MAX_BYTES + 1, 'x')}}.dump(), "application/json");
  // The body is one byte over the limit, the smallest size that must be refused.
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->status, 413) << too_long->body;
  const Json refused = Json::parse(too_long->body);
  EXPECT_EQ(refused["code"], "too_large");
  EXPECT_EQ(refused["field"], "path");
  EXPECT_EQ(refused["max"], core::PATH_TEXT_MAX_BYTES);
  // A long list names only its first few, in order.
  for (const char* d : {"A_624x600", "B_624x600", "C_624x600", "D", "E", "F", "G"}) dir(d);
  const Json many = post("/api/wizard/check-onyx-folder", Json{{"path", root_.path().string()}});
  // The 5 folders from before and the 7 new ones. The counts stay complete while each list of
  // names stops at five.
  EXPECT_EQ(many["quicksets"], 12);
  EXPECT_EQ(many["preset_names"], (Json{"A_624x600", "B_624x600", "C_624x600", "Custom_780X900", "D"}));
  EXPECT_EQ(many["without_resolution"], 6);
  // Six folders have no resolution: D, E, F, G, Hot and Old Stuff. The last one in order falls off
  // the list.
  EXPECT_EQ(many["without_resolution_names"], (Json{"D", "E", "F", "G", "Hot"}));
}

// The answer names folders of this PC: a LAN device gets none of it.
TEST_F(RipLibrary, CheckRipFolderAnswersOnlyThisPc) {
  std::string why;
  auto lan = IsolatedNetwork::create({"192.168.1.77"}, &why);
  // The network cannot be set up on every machine; the test is then skipped with the reason
  // instead of failing.
  if (!lan) GTEST_SKIP() << why;
  dir("Mugs_624x600");
  // A second app is used because this one must listen on a socket of the isolated network, which
  // the fixture's start() does not offer.
  TestApp pc;
  web::load_translations(pc.app());
  mark_setup_done(pc.app());
  ASSERT_EQ(pc.start_on(lan->listen_socket(5111), 5111), 5111);
  const std::string body = Json{{"path", root_.path().string()}}.dump();
  // Sends the same request from a chosen address. Any status but 200 gives a null Json, so the
  // status is checked apart.
  auto ask = [&](const std::string& from, int status) {
    RawReply r = exchange(lan->client_socket(from), 5111,
                          request_text("POST", "/api/wizard/check-onyx-folder", 5111, body));
    EXPECT_EQ(r.status, status) << from << " " << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json();
  };
  dir("Pens");
  // A device of the LAN learns nothing of this PC's folders, not even whether one exists.
  EXPECT_EQ(ask("192.168.1.77", 403), Json());
  EXPECT_EQ(ask("127.0.0.1", 200), (Json{{"exists", true},
                                    {"quicksets", 2},
                                    {"preset_names", {"Mugs_624x600", "Pens"}},
                                    {"without_resolution", 1},
                                    {"without_resolution_names", {"Pens"}}}));
}

TEST_F(RipLibrary, FolderInfoCountsOneLevelOfPdfs) {
  TempDir art;
  // Five files count: a.pdf and B.PDF in the folder itself and the three in Sub, whatever the
  // letter case of the extension. The dot file, the dot folder, the text file and Sub/Deep, which
  // lies a level too far down, are left out.
  for (const char* f : {"a.pdf", "B.PDF", ".c.pdf", "d.txt", "Sub/1.pdf", "Sub/2.pdf", "Sub/3.Pdf", ".hidden/1.pdf",
                        "Sub/Deep/1.pdf"})
    write_file(art.path() / "Art" / f, "%PDF-1.4");
  start();
  // The path ends in a slash, and the name must still be Art and not empty.
  EXPECT_EQ(post("/api/wizard/folder-info", Json{{"path", (art.path() / "Art").string() + "/"}}),
            (Json{{"exists", true}, {"name", "Art"}, {"pdf_count", 5}}));
  // Only the name is checked here: it is the last part of a Windows path, without the closing
  // backslash.
  EXPECT_EQ(post("/api/wizard/folder-info", Json{{"path", "D:\\Art\\"}})["name"], "Art");
  EXPECT_EQ(post("/api/wizard/folder-info", Json{{"path", "  "}}),
            (Json{{"exists", false}, {"name", ""}, {"pdf_count", 0}}));
}

TEST_F(RipLibrary, ResolutionsFromSeedFolders) {
  // This seed gives its resolution by its folder name alone, having no Default.Set.
  dir("Seed_998x750");
  // The name holds no size here, so only the PrintMode line can give one, with blanks and a
  // capital X.
  write_file(root_.path() / "seed-2/Info/Default.Set", "PrintMode {\"998 X 750\"}\n");
  // Name and file disagree on purpose. The answer below credits this folder with 624x600, so the
  // name wins over the 100x100 of the file.
  write_file(root_.path() / "Seed odd 624x600/Info/Default.Set", "PrintMode {\"100x100\"}\n");
  dir("Premium Coated_1247x900");  // no seed folder
  start();
  Json res = get("/api/available-resolutions");
  ASSERT_EQ(res.size(), 8u);
  EXPECT_EQ(res[0], (Json{{"key", "624x600"}, {"label", "624 \u00d7 600"}, {"available", true}, {"source", "Seed odd 624x600"}}));
  EXPECT_EQ(res[4]["key"], "998x750");
  EXPECT_EQ(res[4]["available"], true);
  // Two seeds were made for 998x750, Seed_998x750 and seed-2; the answer names the first of them
  // as its source.
  EXPECT_EQ(res[4]["source"], "Seed_998x750");
  // A resolution without a seed stays in the list and is marked as not available.
  EXPECT_EQ(res[6]["available"], false);

  t_.app().settings.set("onyx_root", (root_.path() / "gone").string());
  for (const auto& r : get("/api/available-resolutions")) EXPECT_EQ(r["available"], false);
}

TEST_F(RipLibrary, LibraryStatusCountsShippedProfiles) {
  // The three Premium Coated folders count as one profile, which with Lighter Images makes 2
  // found, in the two resolutions 624x600 and 780x900. My Own Profile and Seed Presets are the 2
  // others; .old and info are not counted.
  for (const char* d : {"Premium Coated_624x600", "Premium Coated_624x600 - 2", "Premium Coated_780x900",
                        "Lighter Images_624x600", "My Own Profile_624x600", "Seed Presets", ".old", "info"})
    dir(d);
  // Stored with blanks around it; the folder must still be found, and the answer gives the path
  // without them.
  t_.app().settings.set("onyx_root", "  " + root_.path().string() + "  ");
  start();
  Json s = get("/api/wizard/library-status");
  EXPECT_EQ(s["total"], 13);
  EXPECT_EQ(s["found"], 2);
  EXPECT_EQ(s["resolutions"], 2);
  EXPECT_EQ(s["others"], 2);
  EXPECT_EQ(s["onyx_root"], root_.path().string());
  EXPECT_EQ(s["oqs_path"], "");
  // The 13 shipped profiles less the 2 found.
  ASSERT_EQ(s["missing"].size(), 11u);
  EXPECT_EQ(s["missing"][0], "recommended g7 profiles");
  EXPECT_EQ(s["missing"][10], "tiff with embedded icc");

  // A numbered copy alone, and a name in other letter case, count as the shipped profile.
  fs::remove_all(root_.path());
  // remove_all took the root folder away too; dir() creates it again along with the new one.
  dir("PREMIUM COATED_624x600 - 2");
  s = get("/api/wizard/library-status");
  EXPECT_EQ(s["found"], 1);
  EXPECT_EQ(s["others"], 0);
}

TEST_F(RipLibrary, SeedFileDownloadAndReveal) {
  start();
  auto r = t_.client()->Get("/api/download-seeds");
  ASSERT_EQ(r->status, 404);
  EXPECT_EQ(Json::parse(r->body)["error"], "The RIP seed preset file is missing beside the program.");
  // Without the seed file the call still succeeds, and the empty path tells the page that there is
  // nothing to show.
  EXPECT_EQ(post("/api/wizard/reveal-oqs", Json::object()), (Json{{"ok", true}, {"path", ""}}));

  // The length is given because the text holds a zero byte: without it the string would end after
  // OQS. The download must return all 8 bytes.
  const fs::path seed = write_file(t_.base_dir() / "ZondICCFullSet.OQS", std::string("OQS\0data", 8));
  r = t_.client()->Get("/api/download-seeds");
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::string("OQS\0data", 8));
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment; filename=\"ZondICCFullSet.OQS\""),
            std::string::npos);

  TempDir tools;
  setenv("QUARVEL_TOOL_DIR", tools.path().c_str(), 1);
  // The fake explorer writes its arguments to a temporary file and then renames it, so the loop
  // below cannot find args.txt half written.
  const fs::path tool = write_file(tools.path() / "explorer", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                                                              "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
  ::chmod(tool.c_str(), 0755);
  EXPECT_EQ(post("/api/wizard/reveal-oqs", Json::object()), (Json{{"ok", true}, {"path", seed.string()}}));
  // The reply does not prove that the tool has finished, so the test waits for its file, ten
  // seconds at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(tools.path() / "args.txt") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  unsetenv("QUARVEL_TOOL_DIR");
  // The script prints one line per argument, so a single line shows that the switch and the quoted
  // path arrived as one argument.
  EXPECT_EQ(read_text(tools.path() / "args.txt"), "/select,\"" + seed.string() + "\"\n");
}

}  // namespace
}  // namespace tollmark::test
