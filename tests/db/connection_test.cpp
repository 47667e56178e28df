#include "core/connection.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace tollmark::db {
namespace {

TEST(Connection, OpensInWalWithPrivateModeAndBindsByIndexAndName) {
  test::TempDir dir;
  Connection conn(dir / "t.db");
  EXPECT_EQ(conn.scalar("PRAGMA journal_mode")->get<std::string>(), "wal");
  EXPECT_EQ(conn.scalar("PRAGMA busy_timeout")->get<int64_t>(), BUSY_TIMEOUT_MS);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "t.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  conn.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, v REAL, b BLOB)");
  conn.execute("INSERT INTO t (name, v, b) VALUES (?, ?, ?)", {"x'); DROP TABLE t;--", 1.5, Blob{"\0a"}});
  auto st2 = conn.prepare("INSERT INTO t (name, v) VALUES (:name, @v)");
  st2.bind(":name", std::string("second")).bind("@v", nullptr).run();
  EXPECT_EQ(conn.last_insert_rowid(), 2);

  auto rows = conn.query("SELECT id, name, v FROM t ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "x'); DROP TABLE t;--");
  EXPECT_EQ(rows[0]["v"], 1.5);
  EXPECT_TRUE(rows[1]["v"].is_null());
  EXPECT_EQ(conn.table_columns("t"), (std::vector<std::string>{"id", "name", "v", "b"}));
  EXPECT_THROW(conn.prepare("SELECT * FROM nope"), DbError);
  EXPECT_THROW(conn.prepare("SELECT ?").bind(":missing", 1), DbError);
}

TEST(Connection, TransactionRollsBackUnlessCommitted) {
  test::TempDir dir;
  Connection conn(dir / "t.db");
  conn.exec("CREATE TABLE t (id INTEGER)");
  {
    Transaction tx(conn);
    conn.execute("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM t")->get<int64_t>(), 0);
  {
    Transaction tx(conn);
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
    Connection conn(dir / "bad.db");
    conn.scalar("SELECT COUNT(*) FROM sqlite_master");
    FAIL() << "expected DbError";
  } catch (const DbError& e) {
    EXPECT_TRUE(e.corrupt()) << e.what();
  }
}

TEST(Connection, QuoteIdentDoublesQuotes) {
  EXPECT_EQ(quote_ident("jobs"), "\"jobs\"");
  EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(placeholders(3), "?,?,?");
  EXPECT_EQ(chunked(std::vector<int>(1001, 1)).size(), 3u);
}

}  // namespace
}  // namespace tollmark::db
