// The quick check, the online backup and the rotation of backups. Includes sqlite3.h for the online
// backup API and the result codes.
#include "db/db_checks.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/recovery.hpp"
#include "db/salvage.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace tollmark::db {

namespace {

constexpr int BACKUP_BUSY_RETRIES = 200;   // busy or locked steps of the online backup before giving up
constexpr int BACKUP_BUSY_WAIT_MS = 25;

// SQLite errors that mean the check could not run, as opposed to damage in the file.
bool cannot_run(int code) {
  switch (code & 0xff) {
    case SQLITE_ERROR: case SQLITE_PERM: case SQLITE_ABORT: case SQLITE_BUSY: case SQLITE_LOCKED:
    case SQLITE_READONLY: case SQLITE_INTERRUPT: case SQLITE_IOERR: case SQLITE_FULL: case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL: case SQLITE_EMPTY: case SQLITE_SCHEMA:
      return true;
    default:
      return false;
  }
}

// Errors that are neither: a fault of the program or the machine, passed to the caller.
bool passes_through(int code) {
  int p = code & 0xff;
  return p == SQLITE_NOMEM || p == SQLITE_MISUSE || p == SQLITE_RANGE;
}

// The read-only URI of the database file: its real path (a failed resolution throws, as a failed open would).
std::string file_uri(const core::App& app, const fs::path& path) {
  fs::path real;
  if (const auto ec = app.files().real_path(path, real)) throw fs::filesystem_error("real path", path, ec);
  const std::string text = real.string();
  std::string out = "file:";
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out + "?mode=ro";
}

double mtime_of(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  if (const std::error_code ec = files.status(p, st)) throw fs::filesystem_error("cannot read file facts", p, ec);
  return platform::epoch_seconds(st.write_time);
}

// Something has the name `p`; a look that fails otherwise than with "nothing there" throws, so
// that no backup is ever replaced on a guess.
bool taken(platform::FileSystem& files, const fs::path& p) {
  platform::FileStatus st;
  const std::error_code ec = files.link_status(p, st);
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) throw fs::filesystem_error("cannot look at", p, ec);
  return true;
}

core::OpenOptions read_only_options(const CheckPolicy& policy) {
  core::OpenOptions o;
  o.uri = true;
  o.read_only = true;
  o.create = false;
  o.wal = false;
  o.busy_timeout_ms = policy.busy_ms;
  return o;
}

// True when the file has a job table, or cannot be read to say (a file that just passed the quick
// check can).
bool has_job_table(const core::App& app, const fs::path& path, const CheckPolicy& policy = {}) {
  try {
    core::Connection conn(file_uri(app, path), app.db.options(read_only_options(policy)));
    return conn.scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'jobs'")->get<int64_t>() > 0;
  } catch (const core::DbError&) {
    return true;
  }
}

// What is wrong with a file that passed the quick check yet holds none of the job database's
// tables (it is empty, or another program's): the text, or nullopt when it holds one of ours (or a
// view by such a name, which the schema's steps refuse) or cannot be read to say.
std::optional<std::string> holds_no_own_table(const core::App& app, const fs::path& path, const CheckPolicy& policy) {
  try {
    core::Connection conn(file_uri(app, path), app.db.options(read_only_options(policy)));
    auto st = conn.prepare("SELECT name FROM sqlite_master WHERE type IN ('table', 'view')");
    while (st.step())
      if (is_own_table(st.get_text(0))) return std::nullopt;
  } catch (const core::DbError&) {
    return std::nullopt;
  }
  const uint64_t size = platform::file_size(app.files(), path).value_or(0);
  return "the file holds none of the job database's tables (" + std::to_string(size) + " bytes)";
}

void do_sleep(const CheckPolicy& policy, double seconds) {
  if (policy.sleep) policy.sleep(seconds);
  else std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

std::vector<fs::path> db_sidecars(const fs::path& path) {
  return {fs::path(path.string() + "-wal"), fs::path(path.string() + "-shm")};
}

std::optional<std::string> db_quick_check(const core::App& app, const fs::path& path, const CheckPolicy& policy) {
  std::string last_error;
  const std::string uri = file_uri(app, path);
  for (int n = 1; n <= DB_CHECK_TRIES; ++n) {
    try {
      core::Connection conn(uri, app.db.options(read_only_options(policy)));
      conn.exec("PRAGMA busy_timeout = " + std::to_string(policy.busy_ms));
      auto st = conn.prepare("PRAGMA quick_check");
      std::vector<std::string> problems;
      int rows = 0;
      while (st.step()) {
        ++rows;
        std::string first = st.get_text(0);
        if (!first.empty() && first != "ok") problems.push_back(first);
      }
      if (problems.empty() && rows > 0) return std::nullopt;
      if (problems.size() > DB_QUICK_CHECK_PROBLEMS) problems.resize(DB_QUICK_CHECK_PROBLEMS);
      return util::join(problems, "; ");
    } catch (const core::DbError& e) {
      if (passes_through(e.code())) throw;
      if (!cannot_run(e.code())) return std::string(e.what());
      last_error = e.what();
      log::warning("Database check could not run (try " + std::to_string(n) + "/" + std::to_string(DB_CHECK_TRIES) +
                   "): " + last_error);
      do_sleep(policy, std::min(1.0 * n, 3.0));
    }
  }
  throw DatabaseInUseError("Quarvel could not open its job database (" + path.filename().string() + "): " +
                           last_error + ". Close any program that has it open and start Quarvel again.");
}

std::vector<fs::path> db_dated_backups(platform::FileSystem& files, const fs::path& path) {
  const std::string prefix = path.filename().string() + ".premigration-";
  std::vector<std::pair<fs::path, double>> found;
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::vector<platform::FolderEntry> entries;
  files.list_folder(dir, entries);  // a folder that cannot be listed holds no backup to be found
  for (const auto& entry : entries) {
    const std::string& name = entry.name;
    if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".bak") != 0)
      continue;
    platform::FileStatus st;
    if (files.status(dir / name, st) || st.kind != platform::FileKind::file) continue;
    found.emplace_back(dir / name, platform::epoch_seconds(st.write_time));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<fs::path> out;
  for (auto& f : found) out.push_back(f.first);
  return out;
}

fs::path db_rotate_backups(core::App& app, const fs::path& path) {
  const fs::path dir = path.parent_path();
  const std::string name = path.filename().string();
  const fs::path current = dir / (name + ".premigration.bak");
  if (taken(app.files(), current)) {
    std::string stamp = util::format_local(mtime_of(app.files(), current), "%Y%m%d-%H%M%S");
    fs::path target = dir / (name + ".premigration-" + stamp + ".bak");
    for (int n = 2; taken(app.files(), target); ++n)
      target = dir / (name + ".premigration-" + stamp + "-" + std::to_string(n) + ".bak");
    platform::throw_if_failed(platform::rename_file(app.files(), current, target));
  }
  auto dated = db_dated_backups(app.files(), path);
  if (dated.size() > DB_DATED_BACKUPS_KEPT) {
    size_t largest = 0;
    uint64_t largest_size = 0;
    for (size_t i = 0; i < dated.size(); ++i) {
      const std::optional<uint64_t> s = platform::file_size(app.files(), dated[i]);
      if (s && (i == 0 || *s > largest_size)) {
        largest = i;
        largest_size = *s;
      }
    }
    for (size_t i = DB_DATED_BACKUPS_KEPT; i < dated.size(); ++i) {
      if (i == largest) continue;
      const platform::WriteError err = platform::remove_file(app.files(), dated[i]);
      if (err) log::warning("Could not prune old DB backup " + dated[i].filename().string() + ": " + err.describe());
    }
  }
  return current;
}

std::optional<fs::path> db_newest_backup(const core::App& app, const fs::path& path, const CheckPolicy& policy) {
  std::vector<fs::path> candidates{path.parent_path() / (path.filename().string() + ".premigration.bak")};
  for (auto& p : db_dated_backups(app.files(), path)) candidates.push_back(p);
  for (const auto& c : candidates) {
    if (!platform::exists(app.files(), c)) continue;
    try {
      if (!db_quick_check(app, c, policy)) return c;
    } catch (const DatabaseInUseError&) {
    }
  }
  return std::nullopt;
}

void db_online_backup(const core::App& app, const fs::path& src, const fs::path& dst) {
  core::Connection source(src, app.db.options(core::OpenOptions::existing()));
  core::Connection dest(dst, app.db.options(core::OpenOptions::plain()));
  sqlite3_backup* b = sqlite3_backup_init(dest.handle(), "main", source.handle(), "main");
  if (!b) throw core::DbError(sqlite3_extended_errcode(dest.handle()), std::string("backup failed: ") + sqlite3_errmsg(dest.handle()));
  int rc = SQLITE_OK;
  for (int tries = 0;; ++tries) {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_DONE) break;
    if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && tries < BACKUP_BUSY_RETRIES) {
      std::this_thread::sleep_for(std::chrono::milliseconds(BACKUP_BUSY_WAIT_MS));
      continue;
    }
    break;
  }
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) throw core::DbError(rc, std::string("backup failed: ") + sqlite3_errstr(rc));
}

std::optional<std::string> db_jobs_lost(const core::App& app, const fs::path& path, const CheckPolicy& policy) {
  if (has_job_table(app, path)) return std::nullopt;
  auto backup = db_newest_backup(app, path, policy);
  if (!backup || !has_job_table(app, *backup)) return std::nullopt;
  int64_t jobs = 0;
  try {
    core::Connection conn(file_uri(app, *backup), app.db.options(read_only_options(policy)));
    jobs = conn.scalar("SELECT count(*) FROM jobs")->get<int64_t>();
  } catch (const core::DbError&) {
    return std::nullopt;
  }
  if (jobs == 0) return std::nullopt;
  const uint64_t size = platform::file_size(app.files(), path).value_or(0);
  return "the file holds no job table (" + std::to_string(size) + " bytes) while its backup " +
         backup->filename().string() + " holds " + std::to_string(jobs) + " jobs";
}

std::optional<std::string> db_table_lost(const core::App& app, const fs::path& path, const CheckPolicy& policy) {
  const auto own_tables = [&](core::Connection& conn) {
    std::vector<std::string> names;
    for (const Json& row : conn.query("SELECT name FROM sqlite_master WHERE type = 'table'"))
      if (is_own_table(row["name"].get<std::string>())) names.push_back(row["name"].get<std::string>());
    return names;
  };
  try {
    core::Connection conn(file_uri(app, path), app.db.options(read_only_options(policy)));
    const std::vector<std::string> here = own_tables(conn);
    if (std::find(here.begin(), here.end(), "jobs") == here.end()) return std::nullopt;  // db_jobs_lost's
    auto backup = db_newest_backup(app, path, policy);
    if (!backup) return std::nullopt;
    core::Connection bak(file_uri(app, *backup), app.db.options(read_only_options(policy)));
    for (const std::string& table : own_tables(bak)) {
      if (std::find(here.begin(), here.end(), table) != here.end()) continue;
      const int64_t rows = bak.scalar("SELECT count(*) FROM " + core::quote_ident(table))->get<int64_t>();
      if (rows > 0)
        return "the file holds no table " + table + " while its backup " + backup->filename().string() + " holds " +
               std::to_string(rows) + " row(s) of it";
    }
  } catch (const core::DbError&) {
    // What cannot be read to say is the quick check's to judge.
  }
  return std::nullopt;
}

void pre_migration_safety_checks(core::App& app, const CheckPolicy& policy) {
  const fs::path db_path = app.db.path();
  if (!platform::exists(app.files(), db_path)) return;
  std::optional<std::string> problem = db_quick_check(app, db_path, policy);
  if (!problem) problem = db_jobs_lost(app, db_path, policy);
  if (!problem) problem = db_table_lost(app, db_path, policy);
  // A file that was here before this start but holds none of our tables lost whatever history it
  // had (a first start finds no file at all, and returned above): the repair keeps it aside and
  // tells the operator that the job history starts anew.
  if (!problem) problem = holds_no_own_table(app, db_path, policy);
  if (problem) {
    db_recover(app, *problem, policy);
    return;
  }
  try {
    fs::path backup = db_rotate_backups(app, db_path);
    // A new name of the program's temporary form: a partial copy a kill left is swept at the next
    // start, never written over.
    const fs::path partial = platform::temporary_name(backup);
    db_online_backup(app, db_path, partial);
    platform::throw_if_failed(platform::rename_file(app.files(), partial, backup));
  } catch (const std::exception& e) {
    log::warning(std::string("Could not write pre-migration DB backup: ") + e.what());
  }
}

}  // namespace tollmark::db
