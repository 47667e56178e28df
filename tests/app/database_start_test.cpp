// The job database at a restart of the real program after its file was damaged or emptied.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <random>

#include "core/connection.hpp"
#include "support/server_args.hpp"
#include "support/server_process.hpp"
#include "support/setup_done.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Below the limit=100 that jobs_listed asks for, so one page can hold them all.
constexpr int JOBS = 30;

// Returns once the process has ended, so what follows works on the database with that program
// gone.
void stop(ServerProcess& server) {
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait_exit(), 0) << server.output();
}

// No reply or another status gives null, and a body that does not parse gives a discarded value
// instead of an exception. Neither is an object, which is what callers check.
Json get_json(int port, const std::string& path) {
  auto r = client(port)->Get(path);
  if (!r || r->status != 200) return nullptr;
  return Json::parse(r->body, nullptr, false);
}

// -1 stands for a failed or odd answer, so it can't pass for the 0 of an empty job list.
int64_t jobs_listed(int port) {
  Json list = get_json(port, "/api/jobs?limit=100");
  return list.is_object() ? list.value("count", int64_t{-1}) : -1;
}

// File times may count from another epoch than the system clock, hence the conversion before
// formatting.
std::string local_mtime(const fs::path& p) {
  const auto sys = std::chrono::file_clock::to_sys(fs::last_write_time(p));
  return util::format_local(std::chrono::duration<double>(sys.time_since_epoch()).count());
}

// Keeps the file's length but replaces its content from the first byte on, header included. The
// fixed seed gives the same noise at each run.
void overwrite_with_noise(const fs::path& file) {
  std::string noise(static_cast<size_t>(fs::file_size(file)), '\0');
  std::mt19937 rng(5);
  for (auto& c : noise) c = static_cast<char>(rng());
  write_file(file, noise);
}

// Each case takes three starts: the first creates the database, the second backs up the filled
// one, and the third meets the damaged file and must bring the jobs back.
TEST(DatabaseStart, ADatabaseThatCannotBeSalvagedIsRestoredFromItsHealthyBackup) {
  // An SQLite header takes 100 bytes, so the cut to 50 leaves less than the header, and the cut to
  // 0 leaves a file that exists but holds nothing.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;  // done while the program runs
  } cases[] = {
      {"random bytes over the file", overwrite_with_noise},
      {"the file emptied", [](const fs::path& f) { fs::resize_file(f, 0); }},
      {"the file cut inside its header", [](const fs::path& f) { fs::resize_file(f, 50); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so no backup or kept file of the case before can satisfy the
    // checks.
    TempDir dir;
    write_setup_done_settings(dir.path());
    const fs::path db = dir.path() / "tollmark_jobs.db";
    const fs::path backup = dir.path() / "tollmark_jobs.db.premigration.bak";
    const int port = free_port_range(10);
    {
      ServerProcess first(dir.path(), server_args(port));
      ASSERT_TRUE(first.wait_ready(port)) << first.output();
      stop(first);
    }
    {
      // The jobs go straight into the table the first start made, while no program runs. The
      // connection closes with this block, before the second start.
      core::Connection conn(db, core::OpenOptions::existing());
      for (int i = 0; i < JOBS; ++i)
        conn.execute("INSERT INTO jobs (id, timestamp, filename) VALUES (?, '2026-01-01 10:00:00', ?)",
                     {"job" + std::to_string(i), "art" + std::to_string(i) + ".pdf"});
    }
    {
      // This start finds the file healthy and backs it up.
      ServerProcess second(dir.path(), server_args(port));
      ASSERT_TRUE(second.wait_ready(port)) << second.output();
      EXPECT_EQ(jobs_listed(port), JOBS);
      ASSERT_TRUE(fs::exists(backup));
      // The backup is known to exist by now, so it holds the healthy state. The program is still
      // running and shuts down over the damaged file.
      c.damage(db);
      stop(second);
    }
    // Taken before the third start, so the notice is compared with the time the backup had before
    // the restore.
    const std::string backup_at = local_mtime(backup);

    ServerProcess third(dir.path(), server_args(port));
    ASSERT_TRUE(third.wait_ready(port)) << third.output();
    EXPECT_EQ(jobs_listed(port), JOBS) << third.log_text();
    Json notices = get_json(port, "/api/data-notices");
    ASSERT_TRUE(notices.is_object()) << notices.dump();
    // Stops the test here unless there is exactly one notice, as the next line takes the first.
    ASSERT_EQ(notices["notices"].size(), 1u) << notices.dump();
    const Json& n = notices["notices"][0];
    EXPECT_EQ(n["kind"], "db_restored");
    EXPECT_EQ(n.value("count", Json()), JOBS);
    EXPECT_EQ(n.value("backup", Json()), backup.filename().string());
    EXPECT_EQ(n["backup_at"], backup_at);
    const std::string kept = n.value("file", "");
    // rfind from position 0 can match only at the start, so 0 means the name begins with this
    // prefix. A missing name is "" and gives npos, which fails.
    EXPECT_EQ(kept.rfind("tollmark_jobs.db.corrupt-", 0), 0u) << kept;
    EXPECT_TRUE(fs::exists(dir.path() / kept)) << "the damaged file is kept aside";
    EXPECT_NE(third.log_text().find("Database restored from tollmark_jobs.db.premigration.bak"), std::string::npos);
    stop(third);
  }
}

// A first start (no database file yet) is quiet; a file that was there but is empty, with no backup
// to bring the jobs back, starts anew and says so, the file kept aside.
TEST(DatabaseStart, AFirstStartIsQuietAndAnEmptiedDatabaseSaysTheHistoryStartsAnew) {
  // The two rounds differ only in whether a file of 0 bytes lies there before the start; neither
  // has a backup.
  for (const bool file_there : {false, true}) {
    SCOPED_TRACE(file_there ? "an empty file" : "no file");
    TempDir dir;
    write_setup_done_settings(dir.path());
    if (file_there) write_file(dir.path() / "tollmark_jobs.db", "");
    const int port = free_port_range(10);
    ServerProcess server(dir.path(), server_args(port));
    ASSERT_TRUE(server.wait_ready(port)) << server.output();
    // 0 and not -1: the list is really served, from a new database.
    EXPECT_EQ(jobs_listed(port), 0);
    Json notices = get_json(port, "/api/data-notices");
    ASSERT_TRUE(notices.is_object());
    if (!file_there) {
      EXPECT_TRUE(notices["notices"].empty()) << notices.dump();
    } else {
      ASSERT_EQ(notices["notices"].size(), 1u) << notices.dump();
      // "db_reset" and not "db_restored", as there was nothing to restore from.
      EXPECT_EQ(notices["notices"][0]["kind"], "db_reset");
      const std::string kept = notices["notices"][0].value("file", "");
      EXPECT_EQ(kept.rfind("tollmark_jobs.db.corrupt-", 0), 0u) << kept;
      EXPECT_TRUE(fs::exists(dir.path() / kept));
    }
    stop(server);
  }
}

}  // namespace
}  // namespace tollmark::test
