// The journal of changed rows, on real database files.
#include "core/row_changes.hpp"

#include <gtest/gtest.h>

#include "core/connection.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::core {
namespace {

class RowChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_row_changes("watched");
    for (auto* c : {&a_, &b_}) {
      c->exec("CREATE TABLE watched (name TEXT); CREATE TABLE other (name TEXT)");
    }
  }

  std::optional<std::vector<int64_t>> since(Connection& c, uint64_t from) {
    return rows_changed(c.file_name(), "watched", from, row_change_position());
  }

  test::TempDir dir_;
  Connection a_{dir_.path() / "a.db"};
  Connection b_{dir_.path() / "b.db"};
};

TEST_F(RowChanges, CommitsOfTheFileShowTheirRowsOnce) {
  a_.execute("INSERT INTO watched (name) VALUES ('x'), ('y'), ('z')");
  const uint64_t start = row_change_position();
  a_.execute("UPDATE watched SET name = 'x2' WHERE rowid = 1");
  {
    Transaction tx(a_);
    a_.execute("DELETE FROM watched WHERE rowid = 3");
    a_.execute("UPDATE watched SET name = 'x3' WHERE rowid = 1");
    tx.commit();
  }
  a_.execute("INSERT INTO other (name) VALUES ('unwatched')");
  b_.execute("INSERT INTO watched (name) VALUES ('another file')");
  {
    Transaction tx(a_);
    a_.execute("UPDATE watched SET name = 'undone' WHERE rowid = 2");
    tx.rollback();
  }
  EXPECT_EQ(since(a_, start), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(since(b_, start), (std::vector<int64_t>{1}));
  EXPECT_EQ(since(a_, row_change_position()), std::vector<int64_t>{});
  // Up to a position: what comes later is left for the next look.
  const uint64_t mid = row_change_position();
  a_.execute("UPDATE watched SET name = 'later' WHERE rowid = 2");
  EXPECT_EQ(rows_changed(a_.file_name(), "watched", start, mid), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(rows_changed(a_.file_name(), "unknown table", start, mid), std::nullopt);
}

TEST_F(RowChanges, WhatCannotBeKnownIsNullopt) {
  // More rows in one commit than the journal keeps.
  uint64_t start = row_change_position();
  {
    Transaction tx(a_);
    auto st = a_.prepare("INSERT INTO watched (name) VALUES ('n')");
    for (size_t i = 0; i <= ROW_CHANGES_KEPT; ++i) {
      st.run();
      st.reset();
    }
    tx.commit();
  }
  EXPECT_EQ(since(a_, start), std::nullopt);
  // Positions dropped from the journal: commits since then can no longer be told.
  const int64_t half = static_cast<int64_t>(ROW_CHANGES_KEPT / 2 + 1);
  start = row_change_position();
  a_.execute("UPDATE watched SET name = 'first' WHERE rowid <= ?", {half});
  const uint64_t between = row_change_position();
  a_.execute("UPDATE watched SET name = 'second' WHERE rowid > ? AND rowid <= ?", {half, 2 * half});
  EXPECT_EQ(since(a_, start), std::nullopt);
  const auto second = since(a_, between);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), ROW_CHANGES_KEPT + 1 - static_cast<size_t>(half));  // the rows there are

  // A replaced content, for every file.
  start = row_change_position();
  note_content_replaced();
  EXPECT_EQ(since(b_, start), std::nullopt);
  start = row_change_position();
  EXPECT_EQ(since(b_, start), std::vector<int64_t>{});

  // A database that is not in WAL mode.
  Connection plain(dir_.path() / "plain.db", OpenOptions::plain());
  plain.exec("CREATE TABLE watched (name TEXT)");
  start = row_change_position();
  plain.execute("INSERT INTO watched (name) VALUES ('p')");
  EXPECT_EQ(since(plain, start), std::nullopt);
}

}  // namespace
}  // namespace tollmark::core
