// Seed files: their list and choice, seeding part folders, the media seed routes, and the
// starter-file resize at start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "jobs/jobs_fixture.hpp"
#include "rip/part_files/seed_files.hpp"
#include "rip/part_files/seed_folder.hpp"
#include "jobs/part_routes/seed_routes.hpp"
#include "jobs/part_routes/starter_resize.hpp"
#include "net/publish.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/self_touch.hpp"
#include "rip/ripped/unassigned_store.hpp"
#include "support/isi_writer.hpp"
#include "support/log_capture.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

namespace tollmark::rip {
namespace {

namespace fs = std::filesystem;

using test::mtime;

// A seed file of `height_in` inches (720 rows per inch); `mark` changes its content, not its size.
void write_seed(const fs::path& path, double height_in, const std::string& mark = "seed") {
  test::IsiSpec spec;
  spec.hdots = 16;
  spec.vdpi = 720;
  spec.vdots = static_cast<int64_t>(std::llround(height_in * 720));
  spec.image_name = mark;
  fs::create_directories(path.parent_path());
  test::write_isi(path, spec);
}

TEST(SeedChoice, KindsFromNamesAndHalfInchRounding) {
  struct Kind {
    const char* name;
    std::optional<std::string> kind;
  } kinds[] = {{"Alignment_2in.isi", "alignment"}, {"align-3.isi", "align"}, {"NozzleCheck_1.ISI", "nozzle"},
               {"nozzle_check.isi", "nozzle"},     {"Purge.isi", "purge"},   {"test.isi", std::nullopt},
               {"nozzle.isi", std::nullopt}};
  for (const auto& k : kinds) EXPECT_EQ(seed_kind_from_filename(k.name), k.kind) << k.name;
  const std::pair<double, double> halves[] = {{1.25, 1.0}, {1.75, 2.0}, {2.25, 2.0}, {2.75, 3.0},
                                              {1.3, 1.5},  {1.2, 1.0},  {2.4, 2.5},  {0.0, 0.0}};
  for (const auto& [in, out] : halves) EXPECT_EQ(round_to_half(in), out) << in;
}

TEST(SeedChoice, TallestThatLeavesTheClearanceElseTheShortest) {
  std::vector<SeedFile> seeds;
  for (double h : {3.0, 1.0, 2.0, 4.0, 5.0}) seeds.push_back({"purge", "CMYKWVP", h, "/s/p" + std::to_string(h), "P"});
  seeds.push_back({"nozzle", "CMYKWVP", 2.0, "/s/first", "first"});
  seeds.push_back({"nozzle", "CMYKWVP", 2.0, "/s/second", "second"});
  seeds.push_back({"align", "OTHER", 1.0, "/s/o", "o"});
  struct Case {
    double height;
    double purge;
    const char* reason;
  } cases[] = {
      {3.2, 2.0, "fits"}, {8.0, 4.0, "fits"},         {5.0, 4.0, "fits"},     {1.5, 1.0, "smallest"},
      {3.0, 2.0, "fits"}, {76.2 / 25.4, 2.0, "fits"}, {1.2, 1.0, "smallest"}, {2.0, 1.0, "fits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    const auto choice = seed_selection(seeds, c.height);
    ASSERT_EQ(choice.size(), 4u);
    EXPECT_EQ(choice[0].kind, "purge");
    ASSERT_TRUE(choice[0].file);
    EXPECT_EQ(choice[0].file->height_in, c.purge);
    EXPECT_EQ(choice[0].reason, c.reason);
    EXPECT_EQ(choice[1].file->name, "first");  // equal heights: the first listed
    EXPECT_FALSE(choice[2].file);              // only another ink set has align seeds
    EXPECT_EQ(choice[2].reason, "No align seed files are bundled for ink set CMYKWVP");
    EXPECT_EQ(choice[3].reason, "No alignment seed files are bundled for ink set CMYKWVP");
  }
}

class Seeds : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    // A resource folder of our own for the seed store, with the built front-end files in it.
    const fs::path built = app().paths.resource_dir;
    app().paths.resource_dir = tmp_.path() / "resources";
    fs::create_directories(app().paths.resource_dir);
    for (const char* d : {"templates", "static", "translations"})
      fs::create_directory_symlink(built / d, app().paths.resource_dir / d);
    store_ = tmp_.path() / "resources/seeds/isi/CMYKWVP";
    for (double h : {1.0, 2.0, 3.0, 4.0, 5.0}) {
      const std::string in = std::to_string(static_cast<int>(h)) + "in";
      write_seed(store_ / ("Purge_" + in + ".isi"), h);
      write_seed(store_ / ("NozzleCheck_" + in + ".isi"), h);
      write_seed(store_ / ("Align_" + in + ".isi"), h);
    }
    fs::create_directories(mugs_);
    part_file(mugs_, 3.2);
    app().settings.set(
        "media_printer_folders",
        Json{{"Mugs", mugs_.string()}, {"Bare", bare_.string()}, {"Offline", (tmp_.path() / "missing").string()}});
    fs::create_directories(bare_);
  }
  static void part_file(const fs::path& folder, double height_in, const std::string& name = "") {
    test::write_file(folder / (name.empty() ? folder.filename().string() + ".KSJ" : name),
                     "KSJ,P1,0," + std::to_string(height_in * 25.4) + ",80\r\n");
  }
  test::TempDir tmp_;
  fs::path store_;
  fs::path mugs_ = tmp_.path() / "Mugs";
  fs::path bare_ = tmp_.path() / "Bare";
};

TEST_F(Seeds, ListReadsHeightsOncePerModificationTime) {
  write_seed(store_ / "Alignment_odd.isi", 1.25);
  write_seed(store_ / "Alignment_big.isi", 2.4);
  test::write_file(store_ / "test.isi", "not a seed");
  test::write_file(store_ / "Purge_broken.isi", "not an isi file");
  write_seed(tmp_.path() / "resources/seeds/isi/CMYK/Purge_1in.isi", 1.0);
  const auto seeds = list_seed_files(app());
  ASSERT_EQ(seeds.size(), 18u);
  EXPECT_EQ(seeds[0].ink_set, "CMYK");
  EXPECT_EQ(seeds[1].name, "Align_1in.isi");
  EXPECT_EQ(seeds[6].name, "Alignment_big.isi");
  EXPECT_EQ(seeds[6].height_in, 2.5);
  EXPECT_EQ(seeds[7].height_in, 1.0);  // 1.25 to the even step

  // A replaced file with a new time is read again.
  write_seed(store_ / "Alignment_odd.isi", 1.75);
  test::set_file_times(store_ / "Alignment_odd.isi", util::now_epoch() + 30);
  EXPECT_EQ(list_seed_files(app())[7].height_in, 2.0);
}

TEST_F(Seeds, PartGeometryFromThePartFileOfThePrinterFolder) {
  auto part = seed_part_for_category(app(), "Mugs");
  ASSERT_TRUE(part);
  EXPECT_NEAR(part->height_in, 3.2, 1e-9);
  EXPECT_EQ(part->file, "Mugs.KSJ");
  part_file(bare_, 2.0, "other.ksj");
  EXPECT_EQ(seed_part_for_category(app(), "Bare")->file, "other.ksj");
  part_file(bare_, 4.0);  // the one named after the folder wins
  EXPECT_NEAR(seed_part_for_category(app(), "Bare")->height_in, 4.0, 1e-9);
  test::write_file(bare_ / "Bare.KSJ", "KSJ,P1,0,0,80\n");
  EXPECT_FALSE(seed_part_for_category(app(), "Bare"));
  EXPECT_FALSE(seed_part_for_category(app(), "Offline"));
  EXPECT_FALSE(seed_part_for_category(app(), "Nowhere"));
}

// Starter files the printer folder's disk does not take: each kind's entry names the failure by
// its code in words that name no path of this PC, and the folder holds nothing new.
TEST_F(Seeds, AStarterFileTheDiskDoesNotTakeIsToldForItsKind) {
  serve();
  const auto folder_files = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mugs_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = folder_files();
  for (int error : {ENOSPC, EROFS, EIO}) {
    SCOPED_TRACE(error);
    ta_.faults().fail_writes_under(mugs_, error);
    auto r = call("POST", "/api/media/Mugs/seeds");
    ta_.faults().stop_failing();
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["seeded"], Json::array());
    ASSERT_EQ(r.body["differs"].size(), 3u) << r.body.dump();
    for (const Json& kind : r.body["differs"]) {
      const std::string code = kind.value("code", "");
      if (error == ENOSPC) EXPECT_EQ(code, "disk_full") << kind;
      else EXPECT_FALSE(code.empty()) << kind;
      EXPECT_FALSE(kind.value("error", "").empty()) << kind;
      EXPECT_EQ(kind.dump().find(tmp_.path().string()), std::string::npos) << "a path of this PC: " << kind;
    }
    // A failing disk may refuse the removal of a temporary copy too; it never takes a final name.
    std::vector<std::string> left = folder_files();
    if (error == EIO) std::erase_if(left, [](const std::string& n) { return n.ends_with(net::PUBLISH_TEMP_SUFFIX); });
    EXPECT_EQ(left, before);
  }
  EXPECT_EQ(call("POST", "/api/media/Mugs/seeds").body["seeded"].size(), 3u);
}

// A bump the printer folder's disk does not take: a full disk is 507 with its sentence, another
// failure a 500 with the route's; neither names a path of this PC, and no starter is left behind.
TEST_F(Seeds, ABumpTheDiskDoesNotTakeIsToldWithoutAPath) {
  serve();
  for (int error : {ENOSPC, EROFS, EIO}) {
    SCOPED_TRACE(error);
    ta_.faults().fail_writes_under(mugs_, error);
    auto r = call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "purge"}});
    ta_.faults().stop_failing();
    EXPECT_EQ(r.status, error == ENOSPC ? 507 : 500) << r.body.dump();
    EXPECT_EQ(r.body.value("code", ""), error == ENOSPC ? "disk_full" : "could_not_update_file") << r.body.dump();
    EXPECT_FALSE(r.body.value("error", "").empty()) << r.body.dump();
    EXPECT_EQ(r.body.dump().find(tmp_.path().string()), std::string::npos) << "a path of this PC: " << r.body.dump();
    EXPECT_FALSE(fs::exists(mugs_ / "Purge_2in.isi"));
  }
  EXPECT_EQ(call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "purge"}}).status, 200);
}

// The same of a printer folder on another PC whose host cannot be told (a drive of a share the
// system does not resolve): told as a folder of this PC is, not by its path.
TEST_F(Seeds, ABumpIntoAShareOfNoHostNamesNoPath) {
  const test::ScopedEnv remote("QUARVEL_TREAT_REMOTE", mugs_.string());
  serve();
  for (int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(error);
    ta_.faults().fail_writes_under(mugs_, error);
    auto r = call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "purge"}});
    ta_.faults().stop_failing();
    EXPECT_EQ(r.status, error == ENOSPC ? 507 : 500) << r.body.dump();
    EXPECT_FALSE(r.body.value("error", "").empty()) << r.body.dump();
    EXPECT_EQ(r.body.dump().find(tmp_.path().string()), std::string::npos) << "a path of this PC: " << r.body.dump();
  }
}

TEST_F(Seeds, SeedingTwiceThenADifferingFileThenForce) {
  serve();
  auto first = call("POST", "/api/media/Mugs/seeds");
  ASSERT_EQ(first.status, 200) << first.body.dump();
  EXPECT_EQ(first.body["ok"], true);
  EXPECT_EQ(first.body["part_height_in"], 3.2);
  EXPECT_EQ(
      first.body["seeded"],
      (Json::array({Json{{"kind", "purge"}, {"name", "Purge_2in.isi"}, {"height_in", 2.0}, {"reason", "fits"}},
                    Json{{"kind", "nozzle"}, {"name", "NozzleCheck_2in.isi"}, {"height_in", 2.0}, {"reason", "fits"}},
                    Json{{"kind", "align"}, {"name", "Align_2in.isi"}, {"height_in", 2.0}, {"reason", "fits"}}})));
  EXPECT_EQ(first.body["missing_kinds"],
            Json::array(
                {Json{{"kind", "alignment"}, {"reason", "No alignment seed files are bundled for ink set CMYKWVP"}}}));
  EXPECT_TRUE(files_identical(app().files(), (mugs_ / "Purge_2in.isi").string(), (store_ / "Purge_2in.isi").string()));
  EXPECT_EQ(mtime(mugs_ / "Purge_2in.isi"), mtime(store_ / "Purge_2in.isi"));
  // A copy the App's file system cannot read is never taken for the same file.
  ta_.faults().fail_reads_under(mugs_, EIO);
  EXPECT_FALSE(files_identical(app().files(), (mugs_ / "Purge_2in.isi").string(), (store_ / "Purge_2in.isi").string()));
  EXPECT_EQ(isi_sha256(app().files(), mugs_ / "Purge_2in.isi"), "");
  ta_.faults().stop_failing();

  test::LogCapture log;
  auto again = call("POST", "/api/media/Mugs/seeds", "not json", "text/plain");
  EXPECT_EQ(again.body["seeded"], Json::array());
  EXPECT_EQ(again.body["skipped"].size(), 3u);
  EXPECT_FALSE(log.contains("seed_media_folder"));

  // Same size, other content: it differs and stays without force.
  write_seed(mugs_ / "Purge_2in.isi", 2.0, "user");
  ASSERT_EQ(fs::file_size(mugs_ / "Purge_2in.isi"), fs::file_size(store_ / "Purge_2in.isi"));
  EXPECT_EQ(call("POST", "/api/media/Mugs/seeds").body["differs"],
            Json::array({Json{{"kind", "purge"}, {"name", "Purge_2in.isi"}}}));
  EXPECT_FALSE(files_identical(app().files(), (mugs_ / "Purge_2in.isi").string(), (store_ / "Purge_2in.isi").string()));
  EXPECT_EQ(call("GET", "/api/media/Mugs/seeds").body["status"]["purge"], "differs");
  auto forced = call("POST", "/api/media/Mugs/seeds", Json{{"force", "yes"}});
  EXPECT_EQ(forced.body["seeded"][0]["name"], "Purge_2in.isi");
  EXPECT_TRUE(files_identical(app().files(), (mugs_ / "Purge_2in.isi").string(), (store_ / "Purge_2in.isi").string()));

  // A folder where a sub-folder bears a chosen name: that kind fails alone.
  fs::create_directories(bare_ / "Purge_1in.isi");
  part_file(bare_, 2.5);
  auto bare = call("POST", "/api/media/Bare/seeds", Json{{"force", true}});
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body["differs"][0]["kind"], "purge");
  EXPECT_TRUE(bare.body["differs"][0].contains("error"));
  EXPECT_EQ(bare.body["seeded"].size(), 2u);
  EXPECT_EQ(call("GET", "/api/media/Bare/seeds").body["status"]["purge"], "absent");

  auto offline = call("POST", "/api/media/Offline/seeds");
  EXPECT_EQ(offline.status, 400);
  EXPECT_EQ(offline.body["error"], t("err_no_printer_folder_for_media"));
  fs::remove(bare_ / "Bare.KSJ");
  auto no_part = call("POST", "/api/media/Bare/seeds");
  EXPECT_EQ(no_part.body["error"], t("err_no_part_file_in_printer_folder"));
  EXPECT_FALSE(no_part.body.contains("folder"));  // a refusal names no folder of this PC
  EXPECT_FALSE(offline.body.contains("folder"));
  EXPECT_FALSE(no_part.body.contains("part_height_in"));
  // A part that is not there is named as such, not seeded into no folder.
  auto nowhere = call("POST", "/api/media/Nowhere/seeds");
  EXPECT_EQ(nowhere.status, 404);
  EXPECT_EQ(nowhere.body["code"], "part_not_found");
}

TEST_F(Seeds, StatusOfTheChosenSeedsInTheFolder) {
  serve();
  EXPECT_EQ(call("GET", "/api/media/Offline/seeds").body, (Json{{"part_height_in", nullptr},
                                                                {"part_file", nullptr},
                                                                {"folder", (tmp_.path() / "missing").string()},
                                                                {"selection", Json::object()},
                                                                {"status", Json::object()}}));
  fs::copy_file(store_ / "NozzleCheck_2in.isi", mugs_ / "NozzleCheck_2in.isi");
  auto r = call("GET", "/api/media/Mugs/seeds").body;
  EXPECT_EQ(r["part_height_in"], 3.2);
  EXPECT_EQ(r["part_file"], "Mugs.KSJ");
  EXPECT_EQ(r["selection"]["purge"], (Json{{"name", "Purge_2in.isi"}, {"height_in", 2.0}, {"reason", "fits"}}));
  EXPECT_EQ(r["selection"]["alignment"]["name"], nullptr);
  EXPECT_EQ(r["status"],
            (Json{{"purge", "absent"}, {"nozzle", "present"}, {"align", "absent"}, {"alignment", "absent"}}));
}

// A file of a chosen name that cannot be read (a disk or share failing under it) is told as such
// by the status, left as it is by seeding and by the bump, never taken for no file and replaced.
TEST_F(Seeds, AStarterCopyThatCannotBeReadIsToldAndKept) {
  serve();
  write_seed(mugs_ / "Purge_2in.isi", 2.0, "user");
  const auto kept = test::read_file(mugs_ / "Purge_2in.isi");
  ASSERT_TRUE(kept);
  ta_.faults().fail_reads_under(mugs_ / "Purge_2in.isi", EIO);
  const auto status = call("GET", "/api/media/Mugs/seeds");
  ASSERT_EQ(status.status, 200) << status.body.dump();
  EXPECT_EQ(status.body["status"]["purge"], "unreadable");
  EXPECT_EQ(status.body["status"]["nozzle"], "absent");

  const auto seeded = call("POST", "/api/media/Mugs/seeds");
  ASSERT_EQ(seeded.status, 200) << seeded.body.dump();
  ASSERT_EQ(seeded.body["differs"].size(), 1u) << seeded.body.dump();
  EXPECT_EQ(seeded.body["differs"][0]["kind"], "purge");
  EXPECT_EQ(seeded.body["differs"][0]["code"], "unreadable");
  EXPECT_EQ(seeded.body["differs"][0]["error"], t("err_seed_copy_unreadable"));
  EXPECT_EQ(seeded.body["seeded"].size(), 2u);

  const auto bumped = call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "purge"}});
  EXPECT_EQ(bumped.status, 500);
  EXPECT_EQ(bumped.body.value("code", ""), "unreadable");
  ta_.faults().stop_failing();
  EXPECT_EQ(test::read_file(mugs_ / "Purge_2in.isi"), kept);
  EXPECT_EQ(call("GET", "/api/media/Mugs/seeds").body["status"]["purge"], "differs");
}

struct EnvGuard {
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvGuard() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(Seeds, RevealShowsTheFolderOrThePartFileThroughExplorer) {
  test::TempDir tools;
  EnvGuard env("QUARVEL_TOOL_DIR", tools.path().string());
  const fs::path record = tools / "revealed.txt";
  test::write_file(tools / "explorer", "#!/bin/sh\nprintf '%s%s\\n' \"$1\" \"$2\" >> \"" + record.string() + "\"\n");
  fs::permissions(tools / "explorer", fs::perms::owner_all);
  app().settings.set("presets", Json::array({Json{{"id", "p"}, {"assigned_categories", Json::array({"Pens"})}}}));
  serve();
  auto wait_for_lines = [&](size_t n) {
    for (int i = 0; i < 1500; ++i) {
      auto text = test::read_file(record);
      if (text && static_cast<size_t>(std::count(text->begin(), text->end(), '\n')) >= n) return *text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
  };
  EXPECT_EQ(call("POST", "/api/media/Mugs/reveal", Json{{"what", "printer_folder"}}).body, (Json{{"ok", true}}));
  EXPECT_EQ(wait_for_lines(1), "/select," + mugs_.string() + "\n");
  EXPECT_EQ(call("POST", "/api/media/Mugs/reveal", Json{{"what", "part_file"}}).status, 200);
  EXPECT_EQ(wait_for_lines(2), "/select," + mugs_.string() + "\n/select," + (mugs_ / "Mugs.KSJ").string() + "\n");

  struct Case {
    std::string part;
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {"Mugs", Json::object(), 400, core::fill(t("err_invalid_field"), Json{{"field", "None"}})},
      {"Mugs", Json{{"what", "disk"}}, 400, core::fill(t("err_invalid_field"), Json{{"field", "disk"}})},
      {"Nowhere", Json{{"what", "printer_folder"}}, 404, core::fill(t("err_unknown_part"), Json{{"part", "Nowhere"}})},
      {"Pens", Json{{"what", "printer_folder"}}, 404,
       core::fill(t("err_part_no_printer_folder"), Json{{"part", "Pens"}})},
      {"Bare", Json{{"what", "part_file"}}, 404, t("err_no_part_file_in_printer_folder")},
      {"Offline", Json{{"what", "printer_folder"}}, 404,
       core::fill(t("err_part_no_printer_folder"), Json{{"part", "Offline"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part + " " + c.body.dump());
    auto r = call("POST", "/api/media/" + c.part + "/reveal", c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["error"], c.error);
  }
  EXPECT_EQ(call("POST", "/api/media/Bare/reveal", Json{{"what", "printer_folder"}}).status, 200);
}

// A part file that is there but cannot be read (or a folder whose files cannot be listed) is told
// as such by every route that needs it, never taken for a folder without one, and nothing is placed.
TEST_F(Seeds, APartFileThatCannotBeReadIsToldNotTakenForNone) {
  test::TempDir tools;
  EnvGuard env("QUARVEL_TOOL_DIR", tools.path().string());
  serve();
  const auto names = [](const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  };
  part_file(bare_, 2.0, "other.ksj");  // found through the folder's listing
  // The folders last changed a while ago: what is read of them may be kept (one changed within the
  // last moment is read again every time).
  for (const auto& folder : {mugs_, bare_}) test::set_file_times(folder, util::now_epoch() - 60);
  const auto mugs_before = names(mugs_), bare_before = names(bare_);
  struct Case {
    const char* part;
    std::function<void()> fault;
  };
  for (const Case& c : {Case{"Mugs",
                             [&] {
                               ta_.faults().fail_opens_under(mugs_ / "Mugs.KSJ", EIO);
                               test::set_file_times(mugs_ / "Mugs.KSJ", util::now_epoch() + 30);  // not the file the start read
                             }},
                        Case{"Bare", [&] { ta_.faults().fail_listings_under(bare_, EIO); }}}) {
    SCOPED_TRACE(c.part);
    c.fault();
    const std::string base = std::string("/api/media/") + c.part;
    for (const auto& [path, body] : std::vector<std::pair<std::string, Json>>{
             {base + "/reveal", Json{{"what", "part_file"}}}, {base + "/bump-seed", Json{{"kind", "purge"}}}, {base + "/seeds", Json::object()}}) {
      SCOPED_TRACE(path);
      const auto r = call("POST", path, body);
      EXPECT_EQ(r.status, 503) << r.body.dump();
      EXPECT_EQ(r.body.value("code", ""), "part_file_unreadable") << r.body.dump();
      EXPECT_EQ(r.body.value("error", ""), t("err_part_file_unreadable"));
    }
  }
  EXPECT_EQ(names(mugs_), mugs_before);
  ta_.faults().stop_failing();
  EXPECT_EQ(names(bare_), bare_before);
  EXPECT_EQ(call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "purge"}}).status, 200);
  EXPECT_EQ(call("POST", "/api/media/Bare/reveal", Json{{"what", "part_file"}}).status, 200);
}

// A printer folder that does not answer (a share whose connection is gone) is told as such, never
// taken for a part without a folder; one that is not there still is.
TEST_F(Seeds, APrinterFolderThatDoesNotAnswerIsToldNotTakenForNone) {
  test::TempDir tools;
  EnvGuard env("QUARVEL_TOOL_DIR", tools.path().string());
  serve();
  ta_.faults().fail_reads_under(mugs_, ENOTCONN);
  for (const auto& [path, body] : std::vector<std::pair<std::string, Json>>{
           {"/api/media/Mugs/reveal", Json{{"what", "printer_folder"}}},
           {"/api/media/Mugs/reveal", Json{{"what", "part_file"}}},
           {"/api/media/Mugs/bump-seed", Json{{"kind", "purge"}}},
           {"/api/media/Mugs/seeds", Json::object()}}) {
    SCOPED_TRACE(path + " " + body.dump());
    const auto r = call("POST", path, body);
    EXPECT_GE(r.status, 500) << r.body.dump();
    EXPECT_NE(r.body.value("code", ""), "no_folder") << r.body.dump();
    EXPECT_FALSE(r.body.value("code", "").empty()) << r.body.dump();
    EXPECT_EQ(r.body.dump().find(mugs_.string()), std::string::npos) << "no path of this PC";
  }
  ta_.faults().stop_failing();
  const auto offline = call("POST", "/api/media/Offline/reveal", Json{{"what", "printer_folder"}});
  EXPECT_EQ(offline.status, 404);
  EXPECT_EQ(offline.body.value("code", ""), "no_folder");
  EXPECT_EQ(call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "purge"}}).status, 200);
}

TEST_F(Seeds, BumpPutsTheChosenSeedOnTop) {
  serve();
  test::set_file_times(test::write_file(mugs_ / "Job.isi", "job"), util::now_epoch() + 60);
  auto r = call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", " PURGE "}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, (Json{{"ok", true}, {"kind", "purge"}, {"name", "Purge_2in.isi"}}));
  const double first = mtime(mugs_ / "Purge_2in.isi");
  EXPECT_GE(first, mtime(mugs_ / "Job.isi") + 1.0 - 1e-6);
  EXPECT_TRUE(rip::is_isi_self_touch(app(), (mugs_ / "Purge_2in.isi").string(), first));

  // A different file of that name is used as it stands.
  write_seed(mugs_ / "Align_2in.isi", 2.0, "user");
  ASSERT_EQ(call("POST", "/api/media/Mugs/bump-seed", Json{{"kind", "align"}}).status, 200);
  EXPECT_FALSE(files_identical(app().files(), (mugs_ / "Align_2in.isi").string(), (store_ / "Align_2in.isi").string()));
  EXPECT_GE(mtime(mugs_ / "Align_2in.isi"), first + 1.0 - 1e-6);

  struct Case {
    std::string part;
    Json body;
    int status;
    std::string code;
  } cases[] = {
      {"Mugs", Json::object(), 400, "unknown_seed_kind"},
      {"Mugs", Json{{"kind", "primer"}}, 400, "unknown_seed_kind"},
      {"Offline", Json{{"kind", "purge"}}, 404, "no_folder"},
      {"Bare", Json{{"kind", "purge"}}, 404, "no_part_file"},
      {"Mugs", Json{{"kind", "alignment"}}, 404, "no_starter_file_bundled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part + " " + c.body.dump());
    auto res = call("POST", "/api/media/" + c.part + "/bump-seed", c.body);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.body.value("code", ""), c.code);
  }
}

TEST_F(Seeds, AutoSeedOnlyNewlyAssignedFolders) {
  const Json prev{{"Mugs", "  " + mugs_.string() + " "}, {"Bare", ""}};
  const Json now{{"Mugs", mugs_.string()},
                 {"Bare", bare_.string()},
                 {"Offline", (tmp_.path() / "missing").string()},
                 {"Empty", "  "}};
  Json out = jobs::auto_seed_newly_assigned_media_folders(app(), prev, now);
  EXPECT_EQ(out, Json::array({Json{{"category", "Bare"}, {"seeded", false}, {"reason", "no_part_file"}},
                              Json{{"category", "Offline"}, {"seeded", false}, {"reason", "no_folder"}}}));
  // A change of letter case counts as a new folder.
  std::string upper = mugs_.string();
  upper.back() = static_cast<char>(std::toupper(upper.back()));
  out = jobs::auto_seed_newly_assigned_media_folders(app(), Json{{"Mugs", upper}}, Json{{"Mugs", mugs_.string()}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["seeded"], true);
  EXPECT_EQ(out[0]["height_in"], 3.2);
  EXPECT_EQ(out[0]["result"]["seeded"].size(), 3u);
  EXPECT_EQ(jobs::auto_seed_newly_assigned_media_folders(app(), nullptr, Json::object()), Json::array());
}

TEST_F(Seeds, StarterResizeReplacesOldStartersOnceAndKeepsTheirPlace) {
  // Earlier starters of 1 in; the part is 3.2 in, so the choice is now 2 in.
  fs::copy_file(store_ / "Purge_1in.isi", mugs_ / "purge_1IN.isi");
  fs::copy_file(store_ / "NozzleCheck_1in.isi", mugs_ / "NozzleCheck_1in.isi");
  fs::copy_file(store_ / "Align_1in.isi", mugs_ / "Align_1in.isi");
  write_seed(mugs_ / "Align_2in.isi", 2.0, "user");  // the replacement's name is taken by another file
  write_seed(mugs_ / "Purge_3in.isi", 3.0, "user");  // a seed's name, other content: no starter
  const double placed = util::now_epoch() - 3600;
  test::set_file_times(mugs_ / "purge_1IN.isi", placed);
  insert_job({{"id", "adopted"},
              {"adopted", 1},
              {"adopted_path", (mugs_ / "purge_1IN.isi").string()},
              {"category", "Mugs"},
              {"filename", "purge_1IN.isi"}});
  // The nozzle replacement is already there, identical, with its own adopted row.
  fs::copy_file(store_ / "NozzleCheck_2in.isi", mugs_ / "NozzleCheck_2in.isi");
  insert_job({{"id", "old-nozzle"}, {"adopted", 1}, {"adopted_path", (mugs_ / "NozzleCheck_1in.isi").string()}});
  insert_job({{"id", "new-nozzle"}, {"adopted", 1}, {"adopted_path", (mugs_ / "NozzleCheck_2in.isi").string()}});

  test::LogCapture log;
  Json run = jobs::resize_starter_files_once(app());
  EXPECT_EQ(run, (Json{{"parts", {"Mugs"}}, {"pending", {"Bare", "Offline"}}}));
  EXPECT_FALSE(fs::exists(mugs_ / "purge_1IN.isi"));
  EXPECT_FALSE(fs::exists(mugs_ / "NozzleCheck_1in.isi"));
  EXPECT_TRUE(fs::exists(mugs_ / "Align_1in.isi"));
  EXPECT_NEAR(mtime(mugs_ / "Purge_2in.isi"), placed, 1e-6);
  EXPECT_TRUE(rip::is_isi_self_touch(app(), (mugs_ / "Purge_2in.isi").string(), placed));
  const Json moved = job_row("adopted");
  EXPECT_EQ(moved["adopted_path"], (mugs_ / "Purge_2in.isi").string());
  EXPECT_EQ(moved["filename"], "Purge_2in.isi");
  EXPECT_FALSE(job_row("old-nozzle")["removed_at"].is_null());
  EXPECT_TRUE(job_row("new-nozzle")["removed_at"].is_null());
  EXPECT_TRUE(log.contains("Starter resize: Mugs: purge_1IN.isi -> Purge_2in.isi (part 3.20 in long)"));
  EXPECT_TRUE(log.contains("Starter resize: starter files resized for 1 part(s): Mugs"));
  EXPECT_TRUE(log.contains("Starter resize: Align_1in.isi in " + mugs_.string() +
                           " left as is; Align_2in.isi there is not Quarvel's"));
  EXPECT_TRUE(fs::exists(mugs_ / "Purge_3in.isi"));

  // The next start leaves the done folder alone, also when spelled with blanks around it.
  fs::copy_file(store_ / "Purge_1in.isi", mugs_ / "Purge_1in.isi");
  app().settings.set("media_printer_folders", Json{{"Mugs", " " + mugs_.string() + " "}});
  EXPECT_EQ(jobs::resize_starter_files_once(app()), (Json{{"parts", Json::array()}, {"pending", Json::array()}}));
  EXPECT_TRUE(fs::exists(mugs_ / "Purge_1in.isi"));
}

// A folder without a part file is not done: its starters wait until a part file gives the height,
// and the first start after that resizes them.
TEST_F(Seeds, StarterResizeWaitsForThePartFile) {
  app().settings.set("media_printer_folders", Json{{"Bare", bare_.string()}});
  fs::copy_file(store_ / "Purge_1in.isi", bare_ / "Purge_1in.isi");
  EXPECT_EQ(jobs::resize_starter_files(app(), "Bare", bare_.string()).first, false);
  EXPECT_EQ(jobs::resize_starter_files_once(app()), (Json{{"parts", Json::array()}, {"pending", {"Bare"}}}));
  EXPECT_TRUE(fs::exists(bare_ / "Purge_1in.isi"));

  part_file(bare_, 3.2);
  EXPECT_EQ(jobs::resize_starter_files_once(app()), (Json{{"parts", {"Bare"}}, {"pending", Json::array()}}));
  EXPECT_FALSE(fs::exists(bare_ / "Purge_1in.isi"));
  EXPECT_TRUE(fs::exists(bare_ / "Purge_2in.isi"));
}

}  // namespace
}  // namespace tollmark::rip
