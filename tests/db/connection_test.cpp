#include "core/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "core/db_failed_write.hpp"
#include "core/write_refusal.hpp"
#include "support/temp_dir.hpp"
#include "util/scope_guard.hpp"

namespace tollmark::db {
namespace {

TEST(Connection, OpensInWalWithPrivateModeAndBindsByIndexAndName) {
  test::TempDir dir;
  core::Connection conn(dir / "t.db");
  EXPECT_EQ(conn.scalar("PRAGMA journal_mode")->get<std::string>(), "wal");
  EXPECT_EQ(conn.scalar("PRAGMA busy_timeout")->get<int64_t>(), core::BUSY_TIMEOUT_MS);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "t.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, v REAL, b BLOB)");
  conn.execute("INSERT INTO t (name, v, b) VALUES (?, ?, ?)", {"x'); DROP TABLE t;--", 1.5, core::Blob{"\0a"}});
  auto st2 = conn.prepare("INSERT INTO t (name, v) VALUES (:name, @v)");
  st2.bind(":name", std::string("second")).bind("@v", nullptr).run();
  EXPECT_EQ(conn.last_insert_rowid(), 2);

  auto rows = conn.query("SELECT id, name, v FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "x'); DROP TABLE t;--");
  EXPECT_EQ(rows[0]["v"], 1.5);
  EXPECT_TRUE(rows[1]["v"].is_null());
  EXPECT_EQ(conn.table_columns("t"), (std::vector<std::string>{"id", "name", "v", "b"}));
  EXPECT_THROW(conn.prepare("SELECT * FROM nope"), core::DbError);
  EXPECT_THROW(conn.prepare("SELECT ?").bind(":missing", 1), core::DbError);
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  core::Connection conn(dir / "t.db");
  conn.exec("CREATE TABLE t (id INTEGER)");
  {
    core::Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t")->get<int64_t>(), 0);
  {
    core::Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (1)");
    tx.commit();
  }
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t")->get<int64_t>(), 1);
  EXPECT_FALSE(conn.in_transaction());
}

TEST(Connection, FileOfRandomBytesIsReportedCorrupt) {
  test::TempDir dir;
  test::write_file(dir / "bad.db", std::string(8192, '\x5a'));
  try {
    core::Connection conn(dir / "bad.db");
    conn.scalar("SELECT COUNT(*) FROM sqlite_master");
    FAIL() << "expected DbError";
  } catch (const core::DbError& e) {
    EXPECT_TRUE(e.corrupt()) << e.what();
  }
}

// Idle connections are handed out again only at rest and only for the file they were opened on.
TEST(Connection, PoolReusesIdleConnectionsOfAnUnchangedFileOnly) {
  test::TempDir dir;
  auto pool = std::make_shared<core::ConnectionPool>(2);
  const auto path = dir / "t.db";
  sqlite3* first = nullptr;
  {
    core::Connection c = core::Connection::pooled(path, pool);
    c.exec("CREATE TABLE t (id INTEGER)");
    c.exec("PRAGMA busy_timeout = 10");
    first = c.handle();
  }
  ASSERT_EQ(pool->idle_count(), 1u);
  {
    core::Connection c = core::Connection::pooled(path, pool);
    EXPECT_EQ(c.handle(), first);  // reused, with the default busy timeout back
    EXPECT_EQ(c.scalar("PRAGMA busy_timeout")->get<int64_t>(), core::BUSY_TIMEOUT_MS);
    EXPECT_EQ(pool->idle_count(), 0u);
    // Left inside a transaction, or with a statement alive, it is closed rather than kept.
    c.exec("BEGIN");
  }
  EXPECT_EQ(pool->idle_count(), 0u);
  {
    core::Connection c = core::Connection::pooled(path, pool);
    auto st = c.prepare("SELECT 1");
    c.close();
  }
  EXPECT_EQ(pool->idle_count(), 0u);

  // Never more than the pool's size are kept.
  {
    core::Connection a = core::Connection::pooled(path, pool), b = core::Connection::pooled(path, pool), c = core::Connection::pooled(path, pool);
  }
  EXPECT_EQ(pool->idle_count(), 2u);

  // A file replaced by another (a restore, a repair) is opened afresh and its rows are read.
  {
    core::Connection other(dir / "other.db");
    other.exec("CREATE TABLE t (id INTEGER); INSERT INTO t VALUES (42); PRAGMA journal_mode=DELETE");
  }
  std::filesystem::rename(dir / "other.db", path);
  for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(path.string() + side);
  {
    core::Connection c = core::Connection::pooled(path, pool);
    EXPECT_EQ(c.scalar("SELECT id FROM t")->get<int64_t>(), 42);
  }
  EXPECT_EQ(pool->idle_count(), 1u);  // the stale ones were closed when the file was found changed
  pool->close_idle();
  EXPECT_EQ(pool->idle_count(), 0u);
}

// A connection prepares each SQL text once and keeps the statement, into the pool and out: each
// use starts it from the beginning with no bindings left, a text in use twice at once gets a
// second statement, and texts built at run time (IN lists of every length) keep a bounded number.
TEST(Connection, KeepsPreparedStatementsPerConnectionBoundedAndReset) {
  test::TempDir dir;
  auto pool = std::make_shared<core::ConnectionPool>(1);
  const auto path = dir / "t.db";
  const std::string sql = "SELECT name FROM t WHERE id >= ? ORDER BY id";
  const auto runs = [](const core::Statement& st) { return sqlite3_stmt_status(st.handle(), SQLITE_STMTSTATUS_RUN, 0); };
  {
    core::Connection c = core::Connection::pooled(path, pool);
    c.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)");
    c.execute("INSERT INTO t (name) VALUES (?), (?)", {"a", "b"});
    auto st = c.prepare(sql);
    st.bind(1, 1);
    ASSERT_TRUE(st.step());  // left after its first row
    EXPECT_EQ(runs(st), 1);
  }
  ASSERT_EQ(pool->idle_count(), 1u);  // statements kept at rest do not hold the connection back
  {
    core::Connection c = core::Connection::pooled(path, pool);
    auto st = c.prepare(sql);
    EXPECT_FALSE(st.step());  // from the start, its binding cleared: NULL matches no row
    EXPECT_EQ(runs(st), 2);   // the statement of the first use
    auto again = c.prepare(sql);
    EXPECT_NE(again.handle(), st.handle());
    again.bind(1, 2);
    ASSERT_TRUE(again.step());
    EXPECT_EQ(again.get_text(0), "b");
  }
  ASSERT_EQ(pool->idle_count(), 1u);
  {
    core::Connection c = core::Connection::pooled(path, pool);
    for (size_t n = 1; n <= core::KEPT_STATEMENTS_MAX * 3; ++n) {
      const std::vector<core::Value> ids(n, core::Value(2));
      EXPECT_EQ(c.query("SELECT name FROM t WHERE id IN (" + core::placeholders(n) + ")", ids).size(), 1u);
    }
    size_t statements = 0;
    for (sqlite3_stmt* st = sqlite3_next_stmt(c.handle(), nullptr); st; st = sqlite3_next_stmt(c.handle(), st)) ++statements;
    EXPECT_EQ(statements, core::KEPT_STATEMENTS_MAX);
    // A statement still in use when its connection closes ends on its own, after the close.
    auto held = c.prepare(sql);
    c.close();
  }
  EXPECT_EQ(pool->idle_count(), 0u);
}

// While the file's content is replaced, other threads' new connections wait for the end; the
// replacing thread goes on, and no connection of before is kept for reuse.
TEST(Connection, ReplacementHoldsNewConnectionsBack) {
  test::TempDir dir;
  auto pool = std::make_shared<core::ConnectionPool>(4);
  const auto path = dir / "t.db";
  {
    core::Connection c = core::Connection::pooled(path, pool);
    c.exec("CREATE TABLE t (id INTEGER)");
  }
  ASSERT_EQ(pool->idle_count(), 1u);
  core::Connection held = core::Connection::pooled(path, pool);  // handed out before the replacement
  std::future<int64_t> count;
  {
    core::ConnectionPool::Replacement replacing(*pool);
    EXPECT_EQ(pool->idle_count(), 0u);
    count = std::async(std::launch::async, [&] {
      core::Connection c = core::Connection::pooled(path, pool);
      return c.scalar("SELECT COUNT(*) FROM t")->get<int64_t>();
    });
    EXPECT_EQ(count.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    core::Connection own = core::Connection::pooled(path, pool);  // the replacing thread itself never waits
    own.exec("INSERT INTO t VALUES (7)");
  }
  EXPECT_EQ(count.get(), 1);  // read once the replacement had ended
  held.close();
  EXPECT_EQ(pool->idle_count(), 1u);  // only the reader's connection was kept
}

// From the stop on, a commit past the log's checkpoint size and the last close leave the log as it
// is (folding it in syncs the disk); the next open reads it, every row there.
TEST(Connection, FromTheStopOnTheLogIsLeftToTheNextOpen) {
  test::TempDir dir;
  const auto db = dir / "t.db", log = dir / "t.db-wal";
  std::error_code ec;
  uintmax_t before = 0;
  util::ScopeGuard fold_again([] { core::leave_logs_to_next_open(false); });
  {
    core::Connection conn(db);
    conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)");
    before = std::filesystem::file_size(db, ec);
    core::leave_logs_to_next_open();
    core::Transaction tx(conn);
    for (int i = 0; i < 1100; ++i) conn.execute("INSERT INTO t (v) VALUES (zeroblob(4096))");  // past 1000 pages
    tx.commit();
    EXPECT_EQ(std::filesystem::file_size(db, ec), before) << "the commit folded the log into the file";
  }
  EXPECT_GT(std::filesystem::file_size(log, ec), uintmax_t{1100} * 4096) << "the close folded the log into the file";
  EXPECT_EQ(std::filesystem::file_size(db, ec), before);
  core::leave_logs_to_next_open(false);
  core::Connection again(db);
  EXPECT_EQ(again.scalar("SELECT COUNT(*) FROM t")->get<int64_t>(), 1100);
}

// A statement that met an I/O error of any step (a page read, the WAL index, a lock, a write after
// an earlier one failed) did not take: it is told as the failed write it is, 500 with its code,
// never left to the caller as a failure it may log and pass over. A full disk stays 507.
TEST(Connection, EveryIoErrorIsToldAsAWriteThatDidNotTake) {
  struct Case {
    int code;
    bool told;
    int status;  // the answer of a route it reaches (0: none of db_write_refusal's)
  };
  for (const Case c : {Case{SQLITE_IOERR, true, 500}, Case{SQLITE_IOERR_READ, true, 500}, Case{SQLITE_IOERR_SHORT_READ, true, 500},
                       Case{SQLITE_IOERR_SHMMAP, true, 500}, Case{SQLITE_IOERR_LOCK, true, 500}, Case{SQLITE_IOERR_FSTAT, true, 500},
                       Case{SQLITE_IOERR_WRITE, true, 500}, Case{SQLITE_IOERR_FSYNC, true, 500}, Case{SQLITE_READONLY, true, 500},
                       Case{SQLITE_READONLY_DBMOVED, true, 500}, Case{SQLITE_FULL, true, 507}, Case{SQLITE_BUSY, true, 0},
                       Case{SQLITE_CORRUPT, true, 0}, Case{SQLITE_CONSTRAINT, false, 0}, Case{SQLITE_ERROR, false, 0}}) {
    SCOPED_TRACE(c.code);
    const core::DbError e(c.code, "disk I/O error");
    EXPECT_EQ(core::is_told_db_error(e), c.told);
    const auto refused = core::db_write_refusal(e, "test");
    EXPECT_EQ(refused ? refused->status : 0, c.status);
    if (refused) {
      EXPECT_EQ(refused->code, c.status == 507 ? "disk_full" : "database_not_written");
    }
  }
}

TEST(Connection, QuoteIdentDoublesQuotes) {
  EXPECT_EQ(core::quote_ident("jobs"), "\"jobs\"");
  EXPECT_EQ(core::quote_ident("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(core::placeholders(3), "?,?,?");
  EXPECT_EQ(core::chunked(std::vector<int>(1001, 1)).size(), 3u);
}

}  // namespace
}  // namespace tollmark::db
