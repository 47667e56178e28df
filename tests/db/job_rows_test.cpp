/*
 * Checks how a job becomes one row in jobs and a set of rows in job_artifacts, either in one
 * insert or in steps: reserved as sending, then finished or failed. The tests start from one JSON
 * template, change a few fields, pass it to the functions under test and read both tables back.
 * They also pin down which values are filled in when the job leaves them out, and that a refused
 * write leaves no rows behind.
 */
#include "db/job_rows.hpp"

#include "db/db_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

class JobRowsTest : public DbTest {
 protected:
  // The printer name set here is what rows get when the job names no printer.
  void SetUp() override {
    app().settings.set("printer_name", "Line A");
    db::init_db(app());
  }
  // The template has a source path, so a job made from it gets a source_pdf row unless a test
  // empties that field. Printer, status and sizes are left out to let the filled-in values show.
  Json job(const std::string& id) {
    return Json{{"id", id}, {"timestamp", "2026-01-01 10:00:00"}, {"filename", "A.pdf"}, {"preset_name", "Glossy"},
                {"category", "Mugs"}, {"resolution", "600x600"}, {"source_path", "/lib/A.pdf"}};
  }
  // Ordering by rowid gives the rows in the order they were inserted, which lets the tests compare
  // them by position.
  std::vector<Json> artifacts(const std::string& id) {
    auto conn = db::get_db(app());
    return conn.query("SELECT * FROM job_artifacts WHERE job_id = ? ORDER BY rowid", {id});
  }
};

// One row for the source plus three for each of the two pages: 1 + 2 x 3 = 7.
TEST_F(JobRowsTest, TwoPageJobGetsSevenArtifacts) {
  Json j = job("j1");
  j["split_output_paths"] = "[\"/hot/A_p1.pdf\", \"/hot/A_p2.pdf\"]";
  db::db_insert_job(app(), j);
  auto rows = artifacts("j1");
  ASSERT_EQ(rows.size(), 7u);
  struct Want {
    const char* role;
    int page;
    const char* expected;
    const char* status;
    // Marks rows whose file is already there at insert time, the source and the sent page. The
    // others wait for their file and hold empty strings, not nulls, as their times.
    bool ready;
  } want[] = {{"source_pdf", 1, "A.pdf", "ready", true},   {"onyx_pdf", 1, "A_p1.pdf", "sent", true},
              {"isi", 1, "A_p1.isi", "pending", false},    {"hmi_copy", 1, nullptr, "pending", false},
              {"onyx_pdf", 2, "A_p2.pdf", "sent", true},   {"isi", 2, "A_p2.isi", "pending", false},
              {"hmi_copy", 2, nullptr, "pending", false}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].dump());
    EXPECT_EQ(rows[i]["role"], want[i].role);
    EXPECT_EQ(rows[i]["page_num"], want[i].page);
    EXPECT_EQ(rows[i]["status"], want[i].status);
    // A null pointer in the table means the name is not compared; for those hmi_copy rows the
    // check below merely asks that it is not empty.
    if (want[i].expected) {
      EXPECT_EQ(rows[i]["expected_name"], want[i].expected);
    }
    if (std::string(want[i].role) == "hmi_copy") {
      EXPECT_FALSE(rows[i]["expected_name"].get<std::string>().empty());
    }
    EXPECT_EQ(rows[i]["first_seen_at"], want[i].ready ? rows[i]["created_at"] : Json(""));
    EXPECT_EQ(rows[i]["ready_at"], want[i].ready ? rows[i]["created_at"] : Json(""));
    EXPECT_EQ(rows[i]["copied_at"], "");
    EXPECT_EQ(rows[i]["meta_json"], "{}");
    EXPECT_EQ(rows[i]["id"].get<std::string>().size(), 12u);
  }
  // Row 2 is the isi of page 1. Its base is the output's name without folder and extension:
  // /hot/A_p1.pdf gives A_p1, and from that A_p1.isi.
  EXPECT_EQ(rows[2]["expected_base"], "A_p1");
  auto row = db::get_db(app()).query_one("SELECT * FROM jobs WHERE id = 'j1'");
  // The job set neither opportunity, printer nor status, so these values were filled in by the
  // insert.
  EXPECT_EQ((*row)["opportunity"], 2);
  EXPECT_EQ((*row)["printer"], "Line A");
  EXPECT_EQ((*row)["status"], "ok");
  // An unknown size is stored as null, which keeps it apart from a real size of 0.
  EXPECT_TRUE((*row)["original_size"].is_null());
}

// Pages come from the split list if it can be read, otherwise from output_path. With neither there
// are no page rows, and a source row appears just when the source path is not empty.
TEST_F(JobRowsTest, PagesComeFromOutputsOrTheSingleOutput) {
  struct Case {
    const char* name;
    Json fields;
    std::vector<std::string> roles;
  } cases[] = {
      {"single output", {{"output_path", "/hot/B.pdf"}, {"source_path", ""}}, {"onyx_pdf", "isi", "hmi_copy"}},
      {"nothing", {{"source_path", ""}}, {}},
      {"source only", {}, {"source_pdf"}},
      {"first output empty", {{"split_output_paths", "[\"\", \"/hot/B.pdf\"]"}, {"source_path", ""}},
       {"onyx_pdf", "isi", "hmi_copy"}},
      {"unreadable list with output", {{"split_output_paths", "[oops"}, {"output_path", "/hot/C.pdf"}, {"source_path", ""}},
       {"onyx_pdf", "isi", "hmi_copy"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "p" + std::to_string(n++);
    Json j = job(id);
    for (auto it = c.fields.begin(); it != c.fields.end(); ++it) j[it.key()] = it.value();
    db::db_insert_job(app(), j);
    std::vector<std::string> roles;
    for (const auto& a : artifacts(id)) roles.push_back(a["role"]);
    EXPECT_EQ(roles, c.roles);
    // An empty entry is skipped but keeps its place in the numbering, so the second path is still
    // page 2.
    if (std::string(c.name) == "first output empty") {
      EXPECT_EQ(artifacts(id)[0]["page_num"], 2);
    }
  }
}

TEST_F(JobRowsTest, ReserveFinishFail) {
  TempDir files;
  // Five bytes, which the reservation measures through original_path and stores as original_size.
  auto original = write_file(files / "orig.pdf", "12345");
  Json j = job("r1");
  j["original_path"] = original.string();
  j["onyx_folder"] = "/hot";
  db::db_reserve_job(app(), j);
  auto conn = db::get_db(app());
  auto row = *conn.query_one("SELECT * FROM jobs WHERE id = 'r1'");
  EXPECT_EQ(row["status"], "sending");
  EXPECT_EQ(row["original_size"], 5);
  EXPECT_EQ(row["pages"], 1);
  // Artifact rows are written when the job is finished; a reservation has none yet.
  EXPECT_TRUE(artifacts("r1").empty());
  // A second reservation under the same id is an error and does not replace the first.
  EXPECT_THROW(db::db_reserve_job(app(), j), core::DbError);

  j["output_path"] = "/hot/A__tm1.pdf";
  j["page_count"] = 3;
  db::db_finish_sent_job(app(), j);
  // Finishing again must not double the artifacts: the count stays at 4, one for the source and
  // three for the single output. The page_count of 3 changes the pages column, not the number of
  // rows.
  db::db_finish_sent_job(app(), j);
  row = *conn.query_one("SELECT * FROM jobs WHERE id = 'r1'");
  EXPECT_EQ(row["status"], "ok");
  EXPECT_EQ(row["pages"], 3);
  EXPECT_EQ(artifacts("r1").size(), 4u);

  // Finishing needs a reserved row. Without one it throws, and no artifact rows are left for an
  // unknown job.
  Json ghost = job("nobody");
  ghost["output_path"] = "/hot/X.pdf";
  EXPECT_THROW(db::db_finish_sent_job(app(), ghost), std::runtime_error);
  EXPECT_TRUE(artifacts("nobody").empty());

  // The job is already ok here and still becomes failed. An empty message is stored as it is.
  db::db_fail_reserved_job(app(), "r1", "");
  row = *conn.query_one("SELECT status, error_message FROM jobs WHERE id = 'r1'");
  EXPECT_EQ(row["status"], "failed");
  EXPECT_EQ(row["error_message"], "");
}

// A duplicate id surfaces as a database error, a missing timestamp as an invalid argument. Just
// the first job remains in the table.
TEST_F(JobRowsTest, InsertFailuresWriteNothing) {
  db::db_insert_job(app(), job("dup"));
  EXPECT_THROW(db::db_insert_job(app(), job("dup")), core::DbError);
  Json no_ts = job("x");
  no_ts.erase("timestamp");
  EXPECT_THROW(db::db_insert_job(app(), no_ts), std::invalid_argument);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 1);
  Json other = job("y");
  // An empty printer counts as not given and falls back to the setting, while a size of 0 is a
  // value and is kept.
  other["printer"] = "";
  other["original_size"] = 0;
  db::db_insert_job(app(), other);
  auto row = *db::get_db(app()).query_one("SELECT printer, original_size FROM jobs WHERE id = 'y'");
  EXPECT_EQ(row["printer"], "Line A");
  EXPECT_EQ(row["original_size"], 0);
}

// Folders go with either kind of slash, and the extension goes in any letter case. A trailing
// number is cut from .isi names alone: Card-3.ISI gives Card, but Card-3.pdf stays Card-3.
TEST(ArtifactExpectedBase, Cases) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C:/x/Card.pdf", "Card"}, {"Card.PDF", "Card"}, {"Card.isi", "Card"}, {"Card-3.ISI", "Card"},
               {"Card", "Card"},          {"Card-3.pdf", "Card-3"}, {"", ""},        {"C:\\x\\y\\Card.pdf", "Card"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(db::artifact_expected_base(c.in), c.out);
  }
}

}  // namespace
}  // namespace tollmark::test
