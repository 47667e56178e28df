// The database library as a started App runs it: configured before anything starts it, so its
// allocation counters are off (on, every allocation of every connection takes one lock of the
// whole process).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/sqlite_library.hpp"
#include "db/schema.hpp"
#include "support/setup_done.hpp"
#include "support/test_app.hpp"

namespace tollmark::test {
namespace {

TEST(DatabaseLibrary, AStartedAppCountsNoAllocationsOfItsConnections) {
  TestApp t;
  mark_setup_done(t.app());
  db::init_db(t.app());
  t.start();
  for (const char* path : {"/api/jobs?limit=100", "/api/folders/state"}) {
    auto r = t.client()->Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 200) << path;
  }
  EXPECT_EQ(core::library_start().memstatus, SQLITE_OK);
  EXPECT_EQ(core::library_start().initialize, SQLITE_OK);
  sqlite3_int64 now = -1, peak = -1;
  ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0), SQLITE_OK);
  EXPECT_EQ(now, 0);
  EXPECT_EQ(peak, 0);
}

}  // namespace
}  // namespace tollmark::test
