// A print and a rename of its job: the printer logs the name of the file it printed, and the import
// may read that entry only after the operator renamed the job (it reads once a minute, and not at
// all while the program's disk is full). The rename goes through the real route; the import runs
// through the fake `wevtutil`.
#include <gtest/gtest.h>

#include "hmi/copy_renames.hpp"
#include "hmi/print_log.hpp"
#include "print_log_fixture.hpp"
#include "support/time_zone_for_test.hpp"
#include "util/time.hpp"
#include "web/languages.hpp"

namespace tollmark::hmi {
namespace {

using test_support::Entry;

class PrintLinkRename : public test_support::PrintLogTest {
 protected:
  void SetUp() override {
    PrintLogTest::SetUp();
    web::load_translations(app());
    ta_.start();
  }
  void TearDown() override { release_tool(); }

  void clear() {
    auto conn = app().db.connect();
    for (const char* t : {"hmi_prints", "hmi_log", "job_artifacts", "jobs", "db_meta", "hmi_copies_seen", COPY_FORMER_NAMES_TABLE})
      conn.execute(std::string("DELETE FROM ") + t);
    std::filesystem::remove_all(parts_ / "Mugs");
    std::filesystem::create_directories(parts_ / "Mugs");
    set_log({});
  }
  // Job `id` whose ripped file was moved into the Mugs folder as `name`.isi an hour ago: a printer
  // copy of the pipeline, or a file found there and adopted.
  void add_job(const std::string& id, const std::string& name, bool adopted, double copied) {
    const auto path = (parts_ / "Mugs" / (name + ".isi")).string();
    if (!adopted) {
      add_copy(id, "Mugs", name, util::format_local(copied));
      auto conn = app().db.connect();
      conn.execute("UPDATE jobs SET isi_path = ? WHERE id = ?", {path, id});
      return;
    }
    test::write_file(path, "isi");
    insert_job({{"id", id}, {"category", "Mugs"}, {"filename", name + ".isi"}, {"adopted", 1}, {"adopted_path", path},
                {"adopted_state", "active"}, {"isi_path", path}, {"timestamp", util::format_local(copied)}});
  }
  int rename(const std::string& id, const std::string& name) {
    auto res = ta_.client()->Put("/api/jobs/" + id + "/rename", Json{{"new_name", name + ".pdf"}}.dump(), "application/json");
    EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
    return res ? res->status : 0;
  }
  void print(int64_t id, const std::string& name, double start) {
    log_.push_back({id, util::format_utc_iso(start), "Starting print of " + name + ", total 2 passes, R-Speed 60"});
    set_log(log_);
  }
  std::optional<std::string> linked(int64_t id) {
    const Json row = print_row(id);
    EXPECT_TRUE(row.is_object()) << "print " << id << " was not stored";
    return row.is_object() && row["job_id"].is_string() ? std::optional<std::string>(row["job_id"].get<std::string>())
                                                        : std::nullopt;
  }

  std::vector<Entry> log_;
};

TEST_F(PrintLinkRename, APrintIsLinkedByTheNameItsFileHadWhenItStarted) {
  test::TimeZoneForTest zone("UTC");
  const struct {
    const char* what;
    bool adopted;
    bool read_before_rename;  // the import read the print's entry before the rename
    bool printed_after;       // the print started after the rename
    const char* printed;      // the name the printer logged
    bool other_copy_after;    // another job's copy took the old name after the rename
    std::optional<std::string> job;
  } cases[] = {
      {"printed before the rename, read after it", false, false, false, "Mug", false, "a"},
      {"printed and read before the rename", false, true, false, "Mug", false, "a"},
      {"printed under its new name", false, false, true, "Cup", false, "a"},
      {"the old name printed after the rename is no longer the job's", false, false, true, "Mug", false, std::nullopt},
      {"printed before the rename, read after another copy took the name", false, false, false, "Mug", true, "a"},
      {"the other copy that took the name is printed after", false, false, true, "Mug", true, "b"},
      {"an adopted file printed before its rename, read after it", true, false, false, "Mug", false, "a"},
      {"an adopted file printed under its new name", true, false, true, "Cup", false, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear();
    log_.clear();
    const double now = util::now_epoch();
    add_job("a", "Mug", c.adopted, now - 3600);
    PrintLog log(app());
    ASSERT_EQ(log.ingest()["available"], true);  // the copy is noted by a run before the print
    if (!c.printed_after) print(201, c.printed, now - 60);
    if (c.read_before_rename) log.ingest();
    ASSERT_EQ(rename("a", "Cup"), 200);
    if (c.other_copy_after) add_job("b", "Mug", false, now + 300);
    if (c.printed_after) print(201, c.printed, now + 600);
    log.ingest();
    EXPECT_EQ(linked(201), c.job);
    if (c.adopted) {
      auto conn = app().db.connect();
      EXPECT_EQ(conn.scalar("SELECT adopted_path FROM jobs WHERE id = 'a'").value(), (parts_ / "Mugs" / "Cup.isi").string())
          << "the adopted job follows its file";
    }
  }
}

// Each copy keeps its last few names, and a copy gone takes its names with it.
TEST_F(PrintLinkRename, TheFormerNamesAreBounded) {
  test::TimeZoneForTest zone("UTC");
  clear();
  const double now = util::now_epoch();
  add_job("a", "Mug", false, now - 3600);
  add_job("b", "Bowl", false, now - 3600);
  PrintLog log(app());
  ASSERT_EQ(log.ingest()["available"], true);
  for (int i = 0; i < FORMER_COPY_NAMES_MAX + 5; ++i) ASSERT_EQ(rename("a", "Cup" + std::to_string(i)), 200);
  ASSERT_EQ(rename("b", "Plate"), 200);
  EXPECT_EQ(count(COPY_FORMER_NAMES_TABLE), FORMER_COPY_NAMES_MAX + 1);
  auto res = ta_.client()->Delete("/api/jobs/a");
  ASSERT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
  log.ingest();
  EXPECT_EQ(count(COPY_FORMER_NAMES_TABLE), 1) << "only the names of b's copy are kept";
  print(201, "Bowl", now - 60);
  log.ingest();
  EXPECT_EQ(linked(201), "b");
}

}  // namespace
}  // namespace tollmark::hmi
