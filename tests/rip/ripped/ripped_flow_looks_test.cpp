// How often the road of one ripped file looks at it: from the watcher's listing that finds it
// settled, through its completeness check, reading, match and publish, the file in the output
// folder is looked at once and its job's row read once; what they told is passed on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "net/folder_probe.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/isi_watcher.hpp"
#include "support/counting_file_system.hpp"
#include "support/isi_writer.hpp"
#include "support/test_app.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

// The statements every connection opened from now on runs that read the jobs table by a job's id.
class JobRowReads {
 public:
  JobRowReads() {
    {
      std::lock_guard lock(mu());
      current() = this;
    }
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&on_open));
  }
  ~JobRowReads() {
    sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&on_open));
    std::lock_guard lock(mu());
    current() = nullptr;
  }
  void reset() {
    std::lock_guard lock(mu());
    seen_.clear();
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mu());
    return seen_;
  }

 private:
  static std::mutex& mu() {
    static std::mutex m;
    return m;
  }
  static JobRowReads*& current() {
    static JobRowReads* c = nullptr;
    return c;
  }
  static int on_open(sqlite3* db, const char**, const void*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &on_statement, nullptr);
    return SQLITE_OK;
  }
  static int on_statement(unsigned, void*, void* stmt, void*) {
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    const std::string text = sql ? sql : "";
    if (!text.starts_with("SELECT") || text.find("FROM jobs WHERE id = ?") == std::string::npos) return 0;
    std::lock_guard lock(mu());
    if (current()) current()->seen_.push_back(text);
    return 0;
  }
  std::vector<std::string> seen_;
};

std::string lines(const std::vector<std::string>& v) { return util::join(v, "\n"); }

// Fails the looks at one name with EIO from its n-th look on (a disk that stops answering).
class LooksFailFrom : public platform::FileSystemWrapper {
 public:
  LooksFailFrom() : FileSystemWrapper(platform::local_file_system()) {}
  void arm(const fs::path& path, int nth) {
    std::lock_guard lock(mu_);
    path_ = path;
    left_ = nth;
  }
  std::error_code status(const fs::path& path, platform::FileStatus& st) override {
    {
      std::lock_guard lock(mu_);
      if (!path_.empty() && path == path_ && --left_ <= 0) return {EIO, std::generic_category()};
    }
    return target().status(path, st);
  }

 private:
  std::mutex mu_;
  fs::path path_;
  int left_ = 0;
};

class RipFlowLooks : public ::testing::Test {
 protected:
  RipFlowLooks() : counting_(std::make_shared<test::CountingFileSystem>()), ta_(counting_) {}
  void SetUp() override {
    db::init_db(app());
    out_ = ta_.base_dir() / "rip_out";
    hmi_ = ta_.base_dir() / "hmi_mugs";
    fs::create_directories(out_);
    fs::create_directories(hmi_);
    app().settings.set("isi_output_folder", out_.string());
    app().settings.set("media_printer_folders", Json{{"Mugs", hmi_.string()}});
    app().settings.set("isi_naming_template", "{base}_{res}.isi");
    auto conn = db::get_db(app());
    for (const auto& [id, token] : {std::pair{"j1", "tmcup12345"}, std::pair{"j2", "tmcup67890"}})
      conn.execute(
          "INSERT INTO jobs (id, timestamp, filename, category, preset_name, split_page_count, rip_token, resolution) "
          "VALUES (?, ?, 'Cup.pdf', 'Mugs', 'Mug preset', 1, ?, '360x720')",
          {id, util::now_local(), token});
  }
  core::App& app() { return ta_.app(); }

  std::shared_ptr<test::CountingFileSystem> counting_;
  test::TestApp ta_;
  fs::path out_, hmi_;
};

TEST_F(RipFlowLooks, OneLookAtTheFileAndOneReadOfItsJobFromListingToPrinterFolder) {
  struct Case {
    const char* name;
    std::string job, token;
    bool network_printer_folder;  // copied there, the source staying in the output folder
  };
  for (const Case& c : {Case{"moved within the volume", "j1", "tmcup12345", false},
                      Case{"copied to a network folder", "j2", "tmcup67890", true}}) {
    SCOPED_TRACE(c.name);
    if (c.network_printer_folder) {
      setenv("QUARVEL_TREAT_REMOTE", hmi_.string().c_str(), 1);
      app().service<net::FolderProbe>()->note_success(hmi_.string());
    }
    IsiWatcherTimings t;
    t.stable_s = 0;
    t.moved_repair_s = 3600;
    JobRowReads reads;
    app().db.close_idle();  // every connection from here on is one the counter sees
    ISIWatcher w(app(), t);
    w.snapshot(out_.string());
    const fs::path src = out_ / ("Cup__" + c.token + "-1.isi");
    test::IsiSpec spec;
    spec.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
    spec.max_drops = {{"Black", "1"}};
    test::write_isi(src, spec);
    w.tick();  // first seen: it settles from here
    ASSERT_NE(db::db_get_job(app(), c.job)->at("isi_parsed"), 1);
    counting_->reset();
    reads.reset();
    w.tick();  // settled: checked, read, matched, published and recorded

    auto conn = db::get_db(app());
    const auto isi = conn.query_one("SELECT status FROM job_artifacts WHERE job_id = ? AND role = 'isi'", {c.job});
    const auto copy = conn.query_one("SELECT status, actual_path FROM job_artifacts WHERE job_id = ? AND role = 'hmi_copy'", {c.job});
    ASSERT_TRUE(isi && copy);
    EXPECT_EQ((*isi)["status"], "parsed");
    EXPECT_EQ((*copy)["status"], "copied");
    EXPECT_EQ(fs::exists(src), c.network_printer_folder);
    EXPECT_TRUE(fs::exists(util::get_text(*copy, "actual_path")));

    // The listing's look, and nothing more. A copy adds two looks of its own: right before it reads
    // the source (the length it must come to) and after it (a source gone by then leaves the page
    // on its copy).
    const auto n = counting_->counts(src);
    EXPECT_EQ(n.looks, c.network_printer_folder ? 3u : 1u) << "opens: " << n.opens;
    EXPECT_EQ(reads.seen().size(), 1u) << lines(reads.seen());
    unsetenv("QUARVEL_TREAT_REMOTE");
  }
}

// A look at the file that fails on its way to the printer folder is no missing file: the handling
// fails and says so (the watcher tries it again), the file stays where it is and its job is not
// told it was read.
TEST(RipFlowFailedLook, AFailedLookBeforeThePublishIsToldNotTakenForAGoneFile) {
  auto disk = std::make_shared<LooksFailFrom>();
  test::TestApp ta(disk);
  core::App& app = ta.app();
  db::init_db(app);
  const fs::path out = ta.base_dir() / "rip_out", hmi = ta.base_dir() / "hmi_mugs";
  fs::create_directories(out);
  fs::create_directories(hmi);
  app.settings.set("media_printer_folders", Json{{"Mugs", hmi.string()}});
  {
    auto conn = db::get_db(app);
    conn.execute(
        "INSERT INTO jobs (id, timestamp, filename, category, split_page_count, rip_token) "
        "VALUES ('j1', ?, 'Cup.pdf', 'Mugs', 1, 'tmcup12345')",
        {util::now_local()});
  }
  const fs::path src = out / "Cup__tmcup12345-1.isi";
  test::IsiSpec spec;
  spec.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
  test::write_isi(src, spec);
  // Read and matched without a look of the watcher's: the first look (its time) answers, the next
  // (before the publish) fails.
  disk->arm(src, 2);
  IsiTickContext tick;
  EXPECT_THROW(process_isi(app, tick, src.filename().string(), src), std::exception);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_TRUE(fs::is_empty(hmi));
  auto conn = db::get_db(app);
  const auto isi = conn.query_one("SELECT status FROM job_artifacts WHERE job_id = 'j1' AND role = 'isi'");
  EXPECT_TRUE(!isi || (*isi)["status"] != "parsed");
}

}  // namespace
}  // namespace tollmark::rip
