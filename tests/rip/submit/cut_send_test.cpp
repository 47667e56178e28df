// Sends a stop cut short, through POST /api/process and a start of the program on the same folder:
// a completion the job database refused is kept across the stop and written by the next start, so
// the ripped file that comes back is named as the job's; a row a stop left "sending" is settled by
// what is on disk (its file in the RIP's folders: completed; nowhere: failed with a sentence).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "core/services.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "platform/file_system.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "rip/submit/send_rows.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/eventually.hpp"
#include "support/isi_writer.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"
#include "web/kept_reason.hpp"
#include "web/languages.hpp"

using namespace tollmark;
namespace fs = std::filesystem;

namespace {

// The job database's files refuse every change while `refuse` holds an errno, as a failing disk
// would; reads still answer.
class RefusingDatabaseDisk : public platform::FileSystemWrapper {
 public:
  RefusingDatabaseDisk() : FileSystemWrapper(platform::local_file_system()) {}
  std::atomic<int> refuse{0};
  std::error_code database_change(const fs::path& path, platform::DatabaseChange change) override {
    if (const int err = refuse.load()) return std::error_code(err, std::generic_category());
    return FileSystemWrapper::database_change(path, change);
  }
};

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

test::IsiSpec small_isi() {
  test::IsiSpec s;
  s.hdots = 16;
  s.vdots = 4;
  s.ink_ml = {{"Black", "1.0"}, {"Total", "1.0"}};
  return s;
}

class CutSend : public ::testing::Test {
 protected:
  std::shared_ptr<RefusingDatabaseDisk> disk = std::make_shared<RefusingDatabaseDisk>();
  test::TestApp t{disk};
  fs::path hot, printer, rip_out;

  void SetUp() override {
    hot = t.base_dir() / "rip" / "Mugs_998";
    printer = t.base_dir() / "printer" / "Mugs";
    rip_out = t.base_dir() / "rip_out";
    for (const auto& d : {hot, printer, rip_out}) fs::create_directories(d);
    configure();
    t.start();
  }
  void TearDown() override { rip::stop_isi_watcher(app()); }
  core::App& app() { return t.app(); }

  void configure() {
    web::load_translations(app());
    db::init_db(app());
    app().settings.update([&](Json& d) {
      d["onyx_root"] = (t.base_dir() / "rip").string();
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"},
                                       {"folder", hot.string()}, {"assigned_categories", Json::array({"Mugs"})}}});
      d["media_printer_folders"] = Json{{"Mugs", printer.string()}};
      d["isi_output_folder"] = rip_out.string();
    });
    app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    // The background retries wait longer than any test: only a start completes a kept row.
    app().service<rip::SendRows>()->retry_seconds = 600;
  }
  // The program stops (its workers end, as a killed process's would: nothing waits for a retry)
  // and starts again on its folder: what the start does before it serves, then serving.
  rip::UnfinishedSends restart() {
    rip::stop_isi_watcher(app());
    t.restart();
    configure();
    const rip::UnfinishedSends done = rip::finish_unfinished_sends(app());
    t.start();
    return done;
  }

  std::string pdf(int pages = 1) {
    test::PageDef page;
    page.media = test::Rect{0, 0, 288, 144};
    page.content = test::fill_rect_gray(10, 10, 100, 100);
    const fs::path p = t.base_dir() / "src.pdf";
    test::pages_pdf(p, pages, page);
    return *test::read_file(p);
  }
  test::JsonReply send(const std::string& name, int pages = 1) {
    return test::post_multipart(t, "/api/process", {{"file", name, pdf(pages)}}, {{"preset_id", "p1"}});
  }
  Json row(const std::string& id) { return *db::db_get_job(app(), id); }
  int64_t artifacts(const std::string& id) {
    auto conn = db::get_db(app());
    return (*conn.query_one("SELECT COUNT(*) AS n FROM job_artifacts WHERE job_id = ?", {id}))["n"].get<int64_t>();
  }
  // The RIP rips the placed file `placed`: its ripped file comes into the output folder, and the
  // watcher publishes it into the printer folder. The name it is published under.
  std::string rip_and_publish(const std::string& placed) {
    const auto before = files_in(printer);
    rip::IsiWatcherTimings fast;
    fast.interval_s = 0.02;
    fast.stable_s = 0.1;
    fast.stable_remote_s = 0.2;
    fast.folder_retry_s = 0.05;
    rip::set_isi_watcher_timings(app(), fast);
    rip::start_isi_watcher(app());
    test::write_isi(rip_out / (fs::path(placed).stem().string() + "-1.isi"), small_isi());
    std::string published;
    EXPECT_TRUE(test::eventually([&] {
      for (const auto& n : files_in(printer))
        if (std::find(before.begin(), before.end(), n) == before.end()) published = n;
      return !published.empty();
    }));
    rip::stop_isi_watcher(app());
    return published;
  }
};

// The send is answered 200 once its file is with the RIP, though the database refused to complete
// its row; the program is then stopped before any retry. The next start completes the row, and the
// ripped file that comes back is published under the job's name, as a send completed at once is.
TEST_F(CutSend, ACompletionTheDatabaseRefusedIsWrittenByTheNextStart) {
  auto healthy = send("Healthy.pdf");
  ASSERT_EQ(healthy.status, 200) << healthy.body.dump();
  const std::string healthy_name = rip_and_publish(healthy.body["output_path"]);
  ASSERT_FALSE(healthy_name.empty());

  app().service<rip::UploadOptions>()->after_placed = [&](const std::vector<rip::SplitResult>&) { disk->refuse = EIO; };
  auto r = send("Cut.pdf");
  disk->refuse = 0;
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const std::string id = r.body["id"];
  EXPECT_EQ(row(id)["status"], "sending");

  const rip::UnfinishedSends done = restart();
  EXPECT_EQ(done.completed, 1u);
  EXPECT_EQ(done.left, 0u);
  const Json job = row(id);
  EXPECT_EQ(job["status"], "ok");
  EXPECT_EQ(job["output_path"], r.body["output_path"]);
  EXPECT_GT(artifacts(id), 0);

  const std::string published = rip_and_publish(r.body["output_path"]);
  std::string expected = healthy_name;
  expected.replace(expected.find("Healthy"), 7, "Cut");
  EXPECT_EQ(published, expected);
  // Written once: a further start finds nothing left to do.
  const rip::UnfinishedSends again = restart();
  EXPECT_EQ(again.completed + again.failed + again.left, 0u);
}

// Neither the row's completion nor its keeping can be written: the send is refused (a full disk:
// 507), nothing of it stays in the hot folder, and the next start fails the row it left behind.
TEST_F(CutSend, ACompletionThatCanBeNeitherWrittenNorKeptRefusesTheSend) {
  app().service<rip::UploadOptions>()->after_placed = [&](const std::vector<rip::SplitResult>&) { disk->refuse = ENOSPC; };
  t.faults().fail_writes_under(t.base_dir() / rip::UNFINISHED_SENDS_DIR, ENOSPC);
  auto r = send("Full.pdf");
  EXPECT_EQ(r.status, 507) << r.body.dump();
  EXPECT_EQ(r.body.value("code", ""), "disk_full") << r.body.dump();
  EXPECT_TRUE(files_in(hot).empty());
  disk->refuse = 0;
  t.faults().stop_failing();

  const rip::UnfinishedSends done = restart();
  EXPECT_EQ(done.completed, 0u);
  auto conn = db::get_db(app());
  for (const auto& job : conn.query("SELECT status FROM jobs")) EXPECT_NE(job["status"], "sending");
}

// What a stop between the reservation and the completion leaves, settled at the next start by what
// is on disk: a file in the hot folder or the local folder, pages of a split, a ripped file the RIP
// already made from it, or nothing anywhere (the operator must send it again).
TEST_F(CutSend, ARowAStopLeftSendingIsSettledByWhatIsOnDisk) {
  struct Case {
    const char* name;
    std::string destination;
    std::vector<std::string> placed;  // "pdf" files left in the target folder (page suffixes)
    std::vector<std::string> ripped;  // ripped files of it in the RIP's output folder (name suffixes)
    std::string status;
    int split_pages;
  } cases[] = {
      {"placed in the hot folder", "onyx", {""}, {}, "ok", 1},
      {"pages placed", "onyx", {"_pg1", "_pg2"}, {}, "ok", 2},
      {"taken and ripped by the RIP", "onyx", {}, {"-1"}, "ok", 1},
      {"pages taken and ripped by the RIP", "onyx", {}, {"_pg1", "_pg2", "_pg3"}, "ok", 3},
      // The cut came while the RIP ripped the first pages and the last still waited in the folder.
      {"first pages ripped, the last placed", "onyx", {"_pg3", "_pg4"}, {"_pg1", "_pg2"}, "ok", 4},
      {"in the local folder", "local", {""}, {}, "ok", 1},
      {"nowhere", "onyx", {}, {}, "failed", 1},
  };
  const fs::path local = t.base_dir() / rip::LOCAL_PROCESSED_DIR;
  fs::create_directories(local);
  std::vector<std::string> ids;
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "cutjob" + std::to_string(++n);
    const std::string folder = c.destination == "local" ? local.string() : hot.string();
    const std::string name = "Art" + std::to_string(n) + ".pdf";
    rip::SendReservation r{id,          name,     (t.base_dir() / name).string(), "", c.destination, folder,
                           Json{{"name", "Mugs 998"}}, "Mugs", "998x750", util::now_local(), isi::rip_token(id)};
    ASSERT_TRUE(rip::reserve_send(app(), r));
    const fs::path sent = isi::tokenized_rip_filename(name, id);
    for (const auto& suffix : c.placed)
      test::write_file(fs::path(folder) / (sent.stem().string() + suffix + ".pdf"), pdf());
    for (const auto& suffix : c.ripped) test::write_isi(rip_out / (sent.stem().string() + suffix + ".isi"), small_isi());
    ids.push_back(id);
  }
  const rip::UnfinishedSends done = restart();
  EXPECT_EQ(done.completed, 6u);
  EXPECT_EQ(done.failed, 1u);
  EXPECT_EQ(done.left, 0u);
  for (size_t i = 0; i < ids.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const Json job = row(ids[i]);
    EXPECT_EQ(job["status"], c.status);
    if (c.status == "ok") {
      EXPECT_NE(util::get_text(job, "output_path"), "");
      EXPECT_EQ(job["split_page_count"], c.split_pages);
      for (int page = 1; c.split_pages > 1 && page <= c.split_pages; ++page)  // each page placed, by its own name
        EXPECT_NE(util::get_text(job, "split_output_paths").find("_pg" + std::to_string(page) + ".pdf"), std::string::npos) << job.dump();
      EXPECT_GT(artifacts(ids[i]), 0);
      if (!c.placed.empty()) {
        EXPECT_NEAR(job["width_in"].get<double>(), 4.0, 0.01) << job.dump();
      }
    } else {
      EXPECT_EQ(web::reason_text(app(), util::get_text(job, "error_message"), "en"), app().i18n.t(rip::SEND_CUT_KEY));
      EXPECT_NE(app().i18n.t(rip::SEND_CUT_KEY), rip::SEND_CUT_KEY);
    }
  }
  const rip::UnfinishedSends again = restart();
  EXPECT_EQ(again.completed + again.failed + again.left, 0u);
}

}  // namespace
