// The road of one PDF through the real program: the tollmark server and the fake RIP run as child
// processes on temporary folders; PDFs are uploaded through POST /api/process, ripped by the fake
// RIP and must reach the printer's part folder with their ink figures recorded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "isi/ink_profiles.hpp"
#include "isi/isi_header.hpp"
#include "isi/isi_naming.hpp"
#include "isi/profiles.hpp"
#include "platform/file_system.hpp"
#include "rip/presets/onyx_presets.hpp"
#include "rip/ripped/isi_completeness.hpp"
#include "support/fake_rip_tree.hpp"
#include "support/headless_browser.hpp"
#include "support/isi_writer.hpp"
#include "support/pdf_builder.hpp"
#include "support/server_process.hpp"
#include "support/temp_dir.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"
#include "util/json.hpp"

using namespace tollmark;
using namespace tollmark::test;
namespace fs = std::filesystem;

namespace {

constexpr double ROAD_TIMEOUT_S = 40.0;

// A helper program run as a child; killed when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

 private:
  pid_t pid_ = -1;
};

bool wait_until(const std::function<bool()>& done, double timeout_s = ROAD_TIMEOUT_S) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

const char* const INK_CHANNELS[] = {"black", "cyan", "magenta", "yellow", "white", "clear", "primer"};

class Road : public ::testing::Test {
 public:
  TempDir dir;
  fs::path program, output, printers;
  std::unique_ptr<FakeRipTree> tree;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<ChildProcess> rip;
  std::map<std::string, std::string> preset_ids;  // part -> preset id
  std::map<std::string, Json> preset_records;     // part -> preset record
  std::vector<std::string> rip_options;           // more options for the fake RIP
  int port = 0;

  void SetUp() override {
    program = dir.path() / "program";
    output = dir.path() / "rip-output";
    printers = dir.path() / "printers";
    fs::create_directories(program);
    fs::create_directories(output);
    fs::create_directories(printers / "Mugs");
    tree = std::make_unique<FakeRipTree>(dir.path() / "rip");
    tree->add_preset("Mugs_998x750", "998x750");
    // Pens has its resolution in its folder's name only (no Info/Default.Set).
    tree->add_preset("Pens_998x750");

    // The preset records as the program's own scan makes them, each assigned to its part.
    Json presets = rip::scan_onyx_presets(*platform::local_file_system(), tree->root_text(), Json::array(), {}, [](const std::string& k) { return k; });
    ASSERT_EQ(presets.size(), 2u) << presets.dump();
    for (auto& p : presets) {
      const std::string part = util::get_text(p, "raw_name").substr(0, 4);
      p["assigned_categories"] = Json::array({part});
      preset_ids[part] = util::get_text(p, "id");
      preset_records[part] = p;
      ASSERT_FALSE(util::get_text(p, "resolution").empty()) << p.dump();
    }
    Json settings = {
        {"onyx_root", tree->root_text()},
        {"isi_output_folder", output.string()},
        {"media_printer_folders", {{"Mugs", (printers / "Mugs").string()}, {"Pens", (printers / "Pens").string()}}},
        {"presets", presets},
    };
    write_file(program / "tollmark_config.json", settings.dump(2));
    port = free_port();
    start_server();
    std::vector<std::string> args{std::string(TOLLMARK_BUILD_DIR) + "/fake-rip", "--input", tree->root_text(),
                                  "--output", output.string(), "--delay", "0.2", "--poll", "0.1"};
    args.insert(args.end(), rip_options.begin(), rip_options.end());
    rip = std::make_unique<ChildProcess>(args);
  }

  void start_server() {
    server = std::make_unique<ServerProcess>(program, std::vector<std::string>{"--port", std::to_string(port), "--no-browser"});
    ASSERT_TRUE(server->wait_ready(port)) << server->output();
  }

  std::unique_ptr<httplib::Client> http() {
    auto c = client(port);
    c->set_read_timeout(60, 0);
    return c;
  }

  Json upload(const std::string& part, const std::string& filename, int pages) {
    PageDef page;
    page.media = Rect{0, 0, 288, 144};
    page.content = fill_rect_gray(10, 10, 100, 100, 0.2);
    const fs::path src = dir.path() / ("src-" + filename);
    pages_pdf(src, pages, page);
    httplib::MultipartFormDataItems items{{"file", *test::read_file(src), filename, "application/pdf"},
                                          {"preset_id", preset_ids[part], "", ""}};
    httplib::Headers h{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    auto r = http()->Post("/api/process", h, items);
    if (!r) {
      ADD_FAILURE() << "no reply to the upload of " << filename;
      return Json();
    }
    EXPECT_EQ(r->status, 200) << r->body;
    return util::lenient_parse(r->body).value_or(Json());
  }

  Json get_json(const std::string& path) {
    auto r = http()->Get(path);
    if (!r || r->status != 200) return Json();
    return util::lenient_parse(r->body).value_or(Json());
  }

  // The job as the job list shows it (GET /api/jobs), or an empty object while it is not listed.
  Json listed_job(const std::string& id) {
    Json list = get_json("/api/jobs?limit=100");
    for (const auto& job : list.value("jobs", Json::array()))
      if (util::get_text(job, "id") == id) return job;
    return Json::object();
  }

  // The name a ripped file of `placed_pdf` (as the RIP names it) gets in the part folder.
  std::string expected_name(const std::string& placed_pdf, const Json& job) {
    const std::string part = util::get_text(job, "category");
    return isi::render_isi_target_name(isi::DEFAULT_ISI_NAMING_TEMPLATE, fs::path(placed_pdf).stem().string() + ".isi",
                                       util::get_text(job, "resolution"), part, std::nullopt,
                                       isi::preset_code(preset_records[part], Json::object()));
  }

  // Checks a published ripped file: whole, readable, no temporary leftovers beside it.
  void expect_whole_isi(const fs::path& file) {
    SCOPED_TRACE(file.string());
    ASSERT_TRUE(fs::exists(file));
    const auto& profile = isi::profile_row("zond");
    EXPECT_EQ(rip::isi_incomplete_reason(*platform::local_file_system(), file, profile).value_or(""), "");
    const auto header = isi::parse_isi_header(*platform::local_file_system(), file, profile);
    ASSERT_TRUE(header.has_value());
    // The page's own size (4 x 2 in) at the preset's resolution, as the RIP writes it.
    EXPECT_NEAR(header->width_in, 4.0, 0.02);
    EXPECT_NEAR(header->height_in, 2.0, 0.02);
  }

  void expect_ink_recorded(const std::string& id) {
    SCOPED_TRACE(id);
    // "ready" follows the copy into the printer folder; the header and ink are recorded just after.
    ASSERT_TRUE(wait_until([&] { return listed_job(id).value("isi_parsed", 0) == 1; })) << listed_job(id).dump();
    Json job = listed_job(id);
    double raw = 0, corrected = 0;
    for (const char* ch : INK_CHANNELS) {
      raw += job.value(std::string("ink_") + ch + "_ml", 0.0);
      corrected += job.value(std::string("ink_") + ch + "_corrected", 0.0);
    }
    EXPECT_GT(job.value("ink_total_ml", 0.0), 0.0) << job.dump();
    EXPECT_GT(raw, 0.0) << job.dump();
    EXPECT_GT(corrected, 0.0) << job.dump();
    EXPECT_TRUE(job.contains("prints")) << job.dump();
  }

  std::string pipeline_state(const std::string& id) {
    Json job = listed_job(id);
    return job.contains("pipeline") ? util::get_text(job["pipeline"], "state") : "";
  }
};

TEST_F(Road, OnePageJobReachesThePrinterFolderWithItsInk) {
  Json reply = upload("Mugs", "Mug art.pdf", 1);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  const std::string id = util::get_text(reply, "id");
  ASSERT_FALSE(id.empty()) << reply.dump();
  const fs::path target = printers / "Mugs" / expected_name(util::get_text(reply, "output_path"), reply);
  ASSERT_TRUE(wait_until([&] { return fs::exists(target); }))
      << "expected " << target << "; printer folder holds " << names_in(printers / "Mugs").size() << " files\n"
      << server->log_text();
  expect_whole_isi(target);
  ASSERT_TRUE(wait_until([&] { return pipeline_state(id) == "ready"; })) << pipeline_state(id);
  expect_ink_recorded(id);
  EXPECT_EQ(names_in(printers / "Mugs"), std::set<std::string>{target.filename().string()});
}

TEST_F(Road, MultiPageJobReachesThePrinterFolderPageByPage) {
  Json reply = upload("Mugs", "Three pages.pdf", 3);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  ASSERT_EQ(reply.value("page_count", 0), 3) << reply.dump();
  const Json entry = reply.value("entry", Json::object());
  const std::string id = util::get_text(entry, "id");
  const Json pages = util::lenient_parse(util::get_text(entry, "split_output_paths")).value_or(Json::array());
  ASSERT_EQ(pages.size(), 3u) << entry.dump();
  std::set<std::string> expected;
  for (const auto& page : pages) expected.insert(expected_name(page.get<std::string>(), entry));
  ASSERT_EQ(expected.size(), 3u);
  ASSERT_TRUE(wait_until([&] { return names_in(printers / "Mugs") == expected; }))
      << "printer folder holds " << names_in(printers / "Mugs").size() << " files\n" << server->log_text();
  for (const auto& name : expected) expect_whole_isi(printers / "Mugs" / name);
  ASSERT_TRUE(wait_until([&] { return pipeline_state(id) == "ready"; })) << pipeline_state(id);
  expect_ink_recorded(id);
}

TEST_F(Road, RippedFileOfNoJobLandsOnTheUnassignedCard) {
  // A PDF put into the hot folder by hand carries no rip token and matches no job.
  PageDef page;
  page.content = fill_rect_gray(10, 10, 100, 100, 0.5);
  pages_pdf(dir.path() / "stray.pdf", 1, page);
  fs::copy_file(dir.path() / "stray.pdf", tree->root() / "Mugs_998x750" / "Stray art.pdf");
  auto listed = [&] {
    Json list = get_json("/api/unassigned");
    if (!list.is_object()) return false;
    for (const auto& item : list.value("items", Json::array()))
      if (util::get_text(item, "name") == "Stray art.isi") return true;
    return false;
  };
  ASSERT_TRUE(wait_until(listed, 60)) << get_json("/api/unassigned").dump() << "\n" << server->log_text();
  EXPECT_TRUE(fs::exists(output / "Stray art.isi"));
  EXPECT_TRUE(names_in(printers / "Mugs").empty());
}

TEST_F(Road, PrinterFolderMissingAtFirstIsFilledOnceItAppears) {
  ASSERT_FALSE(fs::exists(printers / "Pens"));
  Json reply = upload("Pens", "Pen art.pdf", 1);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  const std::string id = util::get_text(reply, "id");
  ASSERT_FALSE(id.empty()) << reply.dump();
  // The ripped file is read, but has nowhere to go yet.
  ASSERT_TRUE(wait_until([&] { return listed_job(id).value("isi_parsed", 0) == 1; })) << server->log_text();
  fs::create_directories(printers / "Pens");
  const fs::path target = printers / "Pens" / expected_name(util::get_text(reply, "output_path"), reply);
  ASSERT_TRUE(wait_until([&] { return fs::exists(target); }, 90)) << server->log_text();
  expect_whole_isi(target);
  ASSERT_TRUE(wait_until([&] { return pipeline_state(id) == "ready"; })) << pipeline_state(id);
  EXPECT_EQ(names_in(printers / "Pens"), std::set<std::string>{target.filename().string()});
}

// The printer folder is on the output folder's volume, so the ripped file is moved there.
void kill_during_publish_and_restart(Road& t) {
  Json reply = t.upload("Mugs", "Killed art.pdf", 1);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  const std::string id = util::get_text(reply, "id");
  const std::string ripped = fs::path(util::get_text(reply, "output_path")).stem().string() + ".isi";
  const fs::path folder = t.printers / "Mugs";
  const fs::path target = folder / t.expected_name(util::get_text(reply, "output_path"), reply);
  // Kill the server the moment the job's file shows in the printer folder, before it has recorded
  // the ripped file.
  ASSERT_TRUE(wait_until([&] { return !names_in(folder).empty(); })) << t.server->log_text();
  t.server->signal(SIGKILL);
  ASSERT_TRUE(t.server->wait_exit(10).has_value());
  const std::set<std::string> at_kill = names_in(folder);

  t.start_server();
  ASSERT_TRUE(wait_until([&] { return t.pipeline_state(id) == "ready"; }))
      << t.pipeline_state(id) << "\nat kill: " << at_kill.size() << " files\n" << t.server->log_text();
  // Exactly one whole copy under its name; nothing half-written or doubled beside it.
  EXPECT_TRUE(wait_until([&] { return names_in(folder) == std::set<std::string>{target.filename().string()}; }, 10))
      << "at kill: " << (at_kill.empty() ? "" : *at_kill.begin()) << "; now " << names_in(folder).size() << " files";
  t.expect_whole_isi(target);
  wait_until([&] { return t.listed_job(id).value("isi_parsed", 0) == 1; }, 10);
  t.expect_ink_recorded(id);
  EXPECT_FALSE(fs::exists(t.output / ripped));
  // The job's record of its ripped file names a file that is there.
  EXPECT_TRUE(wait_until([&] { return fs::exists(util::get_text(t.listed_job(id), "isi_path")); }, 10))
      << util::get_text(t.listed_job(id), "isi_path");
  EXPECT_EQ(util::get_text(t.listed_job(id), "isi_path"), target.string());
}

TEST_F(Road, ServerKilledDuringAPublishLosesNoFileAndFinishesTheJob) {
  kill_during_publish_and_restart(*this);
}

TEST_F(Road, APresetNamedOnlyByItsFolderIsRippedAtTheResolutionItsNameGives) {
  fs::create_directories(printers / "Pens");
  Json reply = upload("Pens", "Pen art.pdf", 1);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  const std::string id = util::get_text(reply, "id");
  ASSERT_TRUE(wait_until([&] { return listed_job(id).value("isi_parsed", 0) == 1; })) << server->log_text();
  const Json job = listed_job(id);
  EXPECT_EQ(util::get_text(job, "resolution"), "998x750") << job.dump();
  EXPECT_NEAR(job.value("isi_hdpi", 0.0), 998, 0.5) << job.dump();
  EXPECT_NEAR(job.value("isi_vdpi", 0.0), 750, 0.5) << job.dump();
  EXPECT_TRUE(job["resolution_mismatch"].is_null()) << job.dump();
}

// The start banner names the RIP folder and the RIP output folder as the pages do.
TEST_F(Road, TheStartBannerNamesTheRipOutputFolderAsThePagesDo) {
  EXPECT_NE(server->output().find("RIP output folder: " + output.string() + " (watching)"), std::string::npos)
      << server->output();
  EXPECT_NE(server->output().find("RIP folder: " + tree->root_text() + " (watching)"), std::string::npos)
      << server->output();
}

TEST(FakeRip, TakesTheFilesOfAHotFolderInNameOrder) {
  TempDir dir;
  FakeRipTree tree(dir.path() / "rip");
  const fs::path hot = tree.add_preset("Mugs_998x750");
  PageDef page;
  page.media = Rect{0, 0, 120, 120};  // small: five pages at the preset's resolution rip in moments, sanitized too
  page.content = fill_rect_gray(10, 10, 100, 100, 0.5);
  pages_pdf(dir.path() / "page.pdf", 1, page);
  // Placed in another order than their names; pg10 comes after pg9, as a file list shows them.
  const std::vector<std::string> order{"art_pg1", "art_pg2", "art_pg9", "art_pg10", "art_pg11"};
  for (const char* name : {"art_pg10", "art_pg2", "art_pg11", "art_pg1", "art_pg9"})
    fs::copy_file(dir.path() / "page.pdf", hot / (std::string(name) + ".pdf"));
  platform::RunOptions o;
  o.timeout_s = 60;
  const auto r = platform::run_command({std::string(TOLLMARK_BUILD_DIR) + "/fake-rip", "--input", tree.root_text(),
                                        "--output", (dir.path() / "out").string(), "--delay", "0", "--once"},
                                       o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::vector<std::string> taken;
  for (const auto& line : util::split(r.out, '\n'))
    if (const auto arrow = line.find(".pdf -> "); arrow != std::string::npos)
      taken.push_back(line.substr(std::string("fake-rip: ").size(), arrow - std::string("fake-rip: ").size()));
  EXPECT_EQ(taken, order) << r.out;
}

// The fake RIP writes every file at 18 dpi whatever the preset says, as a RIP set up for another
// print mode than its folder's would.
class RoadAtAnotherResolution : public Road {
 public:
  void SetUp() override {
    rip_options = {"--hdpi", "18", "--vdpi", "18"};
    Road::SetUp();
  }

  // The text of `key` in `lang` as the shipped translations hold it, its values filled in.
  static std::string said(const std::string& lang, const std::string& key, const Json& values) {
    const auto table = util::lenient_parse(*test::read_file(fs::path(TOLLMARK_BUILD_DIR) / "translations" / (lang + ".json")));
    std::string text = table ? util::get_text(*table, key) : "";
    for (const auto& [name, value] : values.items())
      text = util::replace_all(text, "{" + name + "}", value.get<std::string>());
    return text;
  }
};

TEST_F(RoadAtAnotherResolution, TheFileIsPublishedAndTheJobSaysSoInBothLanguages) {
  Json reply = upload("Mugs", "Mug art.pdf", 1);
  ASSERT_TRUE(reply.is_object()) << reply.dump();
  const std::string id = util::get_text(reply, "id");
  // The printer needs the file: it is published as it came, named by its own resolution.
  ASSERT_TRUE(wait_until([&] { return names_in(printers / "Mugs").size() == 1; })) << server->log_text();
  EXPECT_NE(names_in(printers / "Mugs").begin()->find("18x18"), std::string::npos) << *names_in(printers / "Mugs").begin();
  ASSERT_TRUE(wait_until([&] { return listed_job(id).value("isi_parsed", 0) == 1 && pipeline_state(id) == "ready"; }))
      << listed_job(id).dump();
  const Json mismatch{{"job", "998x750"}, {"file", "18x18"}};
  EXPECT_EQ(listed_job(id)["resolution_mismatch"], mismatch) << listed_job(id).dump();
  if (chromium_path().empty()) GTEST_SKIP() << "chromium is not installed";
  for (const std::string lang : {"en", "de"}) {
    SCOPED_TRACE(lang);
    httplib::Headers h{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    auto set = http()->Put("/api/language", h, Json{{"language", lang}}.dump(), "application/json");
    ASSERT_TRUE(set && set->status == 200) << (set ? set->body : "no reply");
    const std::string note = said(lang, "jobs_resolution_mismatch", mismatch);
    ASSERT_FALSE(note.empty());
    for (const char* page : {"/jobs", "/"}) {
      SCOPED_TRACE(page);
      const auto shown = dump_dom(port, page, 8000);
      ASSERT_TRUE(shown.ok()) << shown.error << shown.err;
      const std::string dom = util::replace_all(shown.out, "&#39;", "'");
      EXPECT_NE(dom.find("class=\"resolution-note\">" + note + "<"), std::string::npos)
          << dom.substr(dom.find("<body"), 4000);
    }
  }
}

}  // namespace
