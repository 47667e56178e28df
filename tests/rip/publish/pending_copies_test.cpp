// The folders' state counts the copies waiting for a printer folder as the rows stand after each
// change: a copy failing, made, its job removed or moved to another part, the queue's start moved,
// rows deleted.
#include <gtest/gtest.h>

#include "core/connection.hpp"
#include "net/net_hooks.hpp"
#include "publishq_fixture.hpp"
#include "rip/publish/printer_folder_index.hpp"

namespace tollmark::rip {
namespace {

using PendingCopiesTest = PublishqFixture;

struct Counts {
  int64_t waiting = -1, failed = -1, in_folder = -1;
  bool operator==(const Counts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "waiting " << c.waiting << ", failed " << c.failed << ", in the Mugs folder " << c.in_folder;
}

TEST_F(PendingCopiesTest, TheFoldersStateFollowsEveryChangeOfTheCopiesRows) {
  install_publish_hooks(app());
  const auto counts = [&] {
    const Reply r = call("GET", "/api/folders/state");
    EXPECT_EQ(r.status, 200);
    Counts c;
    const Json& publish = r.body["publish"];
    c.waiting = publish.value("waiting", int64_t{-1});
    c.failed = publish.value("failed", int64_t{-1});
    c.in_folder = 0;
    if (const auto it = publish["folders"].find(hmi_.string()); it != publish["folders"].end())
      c.in_folder = it->value("waiting", int64_t{-1});
    return c;
  };
  const auto exec = [&](const std::string& sql, const std::vector<core::Value>& params = {}) {
    core::Connection conn = app().db.open();
    conn.execute(sql, params);
  };
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));

  failed_copy("J1", "One.isi");
  EXPECT_EQ(counts(), (Counts{0, 1, 1}));

  // A copy still to be made counts once its page's ripped file has come.
  add_job("J2");
  set_artifact("J2", "hmi_copy", "pending", "", "Two.isi");
  EXPECT_EQ(counts(), (Counts{0, 1, 1}));
  set_artifact("J2", "isi", "parsed", write_rip(out_ / "Two.isi").string());
  EXPECT_EQ(counts(), (Counts{1, 1, 2}));

  set_artifact("J1", "hmi_copy", "copied", (hmi_ / "One.isi").string());
  EXPECT_EQ(counts(), (Counts{1, 0, 1}));

  // A part without a printer folder counts in the totals, in no folder.
  exec("UPDATE jobs SET category = 'Plates' WHERE id = 'J2'");
  EXPECT_EQ(counts(), (Counts{1, 0, 0}));
  exec("UPDATE jobs SET category = 'Mugs' WHERE id = 'J2'");
  EXPECT_EQ(counts(), (Counts{1, 0, 1}));

  exec("UPDATE jobs SET removed_at = ? WHERE id = 'J2'", {util::now_local()});
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
  exec("UPDATE jobs SET removed_at = '' WHERE id = 'J2'");
  EXPECT_EQ(counts(), (Counts{1, 0, 1}));

  // The queue's start moved past the copy: only failed copies count from before it.
  exec("INSERT OR REPLACE INTO db_meta (key, value) VALUES ('publish_queue_since', '9999-01-01 00:00:00')");
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
  exec("INSERT OR REPLACE INTO db_meta (key, value) VALUES ('publish_queue_since', '')");
  EXPECT_EQ(counts(), (Counts{1, 0, 1}));

  // The ripped file's record deleted, then the job and its records.
  exec("DELETE FROM job_artifacts WHERE job_id = 'J2' AND role = 'isi'");
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
  set_artifact("J2", "isi", "parsed", (out_ / "Two.isi").string());
  EXPECT_EQ(counts(), (Counts{1, 0, 1}));
  exec("DELETE FROM job_artifacts WHERE job_id = 'J2'");
  exec("DELETE FROM jobs WHERE id = 'J2'");
  EXPECT_EQ(counts(), (Counts{0, 0, 0}));
}

}  // namespace
}  // namespace tollmark::rip
