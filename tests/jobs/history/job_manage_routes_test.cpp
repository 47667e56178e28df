// Job management through HTTP on a real job database and real files: CSV export, notes and print
// settings, rename, deletion, removal to the recycle bin and the clean-up of job files.
#include <cerrno>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/connection.hpp"
#include "db/file_library.hpp"
#include "db/library_gc.hpp"
#include "jobs/history/report_export.hpp"
#include "support/eventually.hpp"
#include "jobs/history/job_csv_export.hpp"
#include "jobs/history/job_edit_routes.hpp"
#include "jobs/jobs_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using test::Reply;

using test::write_file;

// Fixture for the job management routes. A test writes files, settings and job rows, calls
// serve(), sends requests and then looks at the reply, the row and the disk. It adds two things to
// the base fixture: a recycle bin of the test's own, and a way to make database changes fail on
// demand.
class JobManageRoutes : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    // On Linux the user's trash lives in a Trash folder under XDG_DATA_HOME. Pointing the variable
    // at a temporary folder lets trashed() find what a route threw away, and keeps test files out
    // of the real bin of whoever runs the tests.
    setenv("XDG_DATA_HOME", trash_home_.path().c_str(), 1);
  }
  // Clears the variable whatever it holds by then; one test replaces the value set in SetUp with a
  // path under which no trash folder can be made, and that must not reach the next test.
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  // For replies that are read as raw bytes, such as CSV or a downloaded file. When no reply
  // arrives it records a failure, returns an empty string and leaves *status untouched, which is
  // why callers start their status at 0.
  std::string get_raw(const std::string& path, int* status = nullptr) {
    auto res = ta_.client()->Get(path);
    EXPECT_TRUE(res) << path;
    if (!res) return "";
    if (status) *status = res->status;
    return res->body;
  }

  // Makes every change of `table` fail from now on, the way a full disk or a lock would.
  void break_writes(const std::string& table, const std::string& op) {
    // The trigger is part of the database's schema, not of this connection, so the connections the
    // routes use run into it too. It stays until it is dropped by its name, "fail_" plus the
    // operation: fail_UPDATE or fail_DELETE. It fires per row, so a statement that matches no row
    // still succeeds.
    auto conn = db::get_db(app());
    conn.exec("CREATE TRIGGER fail_" + op + " BEFORE " + op + " ON " + table +
              " BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END");
  }

  // The trash layout keeps the thrown-away files themselves under Trash/files, which is the folder
  // looked into here.
  fs::path trashed(const std::string& name) { return trash_home_.path() / "Trash" / "files" / name; }

  test::TempDir trash_home_;
};

// ---------------------------------------------------------------- CSV export

TEST(CsvCells, GuardNumbersAndCurrencyCodes) {
  // A cell that begins with =, +, -, @, a tab or a carriage return could be run as a formula by a
  // spreadsheet, so it gets a leading apostrophe. Text such as "Mug" and the number 7 pass
  // unchanged, and both null and the empty string give an empty cell.
  struct Case {
    Json in;
    std::string guarded;
  } guards[] = {{"=SUM(A1)", "'=SUM(A1)"}, {"+1", "'+1"}, {"-x", "'-x"}, {"@a", "'@a"}, {"\tx", "'\tx"},
                {"\rx", "'\rx"},           {"Mug", "Mug"}, {"", ""},      {nullptr, ""}, {7, "7"}};
  for (const auto& c : guards) EXPECT_EQ(csv_guard(c.in), c.guarded) << c.in.dump();
  // Null stays an empty cell, so an unknown amount can be told from a known zero, which is written
  // "0.000". Other numbers are rounded to three decimals: 1.23456 becomes 1.235.
  EXPECT_EQ(csv_num3(nullptr), "");
  EXPECT_EQ(csv_num3(0), "0.000");
  EXPECT_EQ(csv_num3(1.23456), "1.235");
  // Only a field holding a comma, a quote or a line break is put in quotes, and a quote inside it
  // is doubled; "a" stays bare. The record ends with CR LF, while the line break inside a field is
  // kept as it was.
  EXPECT_EQ(csv_record({"a", "b,c", "say \"hi\"", "x\ny"}), "a,\"b,c\",\"say \"\"hi\"\"\",\"x\ny\"\r\n");
  // A code is exactly three lower-case ASCII letters. The last bad value looks like three letters
  // but is four bytes, since its accented first letter takes two in UTF-8.
  for (const char* good : {"usd", "jpy"}) EXPECT_TRUE(is_currency_code(good)) << good;
  for (const char* bad : {"us", "usd1", "USD", "u$d", "\xc3\xa9ur"}) EXPECT_FALSE(is_currency_code(bad)) << bad;
}

TEST_F(JobManageRoutes, CsvExportBytesOfASmallHistory) {
  app().settings.update([](Json& doc) {
    // Prices are per litre while ink is recorded in millilitres: 1.5 ml of black at 100 costs 1.5
    // * 100 / 1000 = 0.15. The zero for white does not stop usd from giving a cost, but eur, where
    // the sole price is zero, gives none.
    doc["ink_prices"] = Json{{"usd", {{"black", 100}, {"white", 0}}}, {"jpy", {{"black", 1000}}}, {"eur", {{"black", 0}}}};
    // The override gives jobs of this preset the code SHN. The preset of job a is not in the
    // settings, so its code has to come from its name, and "Glossy Mugs 360" is expected as
    // "Gloss".
    doc["presets"] = Json::array({Json{{"name", "Shiny"}, {"code_override", "SHN"}}});
  });
  // Job a gathers the cells that need care: a file name and a printer that look like formulas,
  // notes with both a comma and a line break, and an opportunity of null that has to come out as
  // an empty cell.
  insert_job({{"id", "a"}, {"timestamp", "2026-03-05 10:00:00"}, {"filename", "=cmd.pdf"}, {"category", "Mugs"},
              {"preset_name", "Glossy Mugs 360"}, {"width_in", 2.5}, {"height_in", 1}, {"opportunity", nullptr},
              {"mask_white", 0}, {"ink_black_corrected", 1.5}, {"notes", "line1\nline2, more"}, {"printer", "@home"}});
  // Job b has a date without a time, a removal stamp and a corrected ink total of 0 beside a plain
  // total of 4.2. Its resolution differs from the one its ripped file was parsed with, so the two
  // columns can be told apart.
  insert_job({{"id", "b"}, {"timestamp", "2026-03-04"}, {"filename", "Pen.pdf"}, {"preset_name", "Shiny"},
              {"opportunity", 2}, {"ink_total_corrected", 0}, {"ink_total_ml", 4.2},
              {"removed_at", "2026-03-06 09:00:00"}, {"resolution", "998x750"}, {"isi_parsed", 1},
              {"isi_hdpi", 18.0}, {"isi_vdpi", 18.0}});
  insert_job({{"id", "c"}, {"timestamp", "2026-03-03 10:00:00"}, {"filename", "Found.isi"}, {"adopted", 1}});
  serve();

  int status = 0;
  // The currency is sent as " USD " with spaces and capitals and still selects the usd prices,
  // although is_currency_code refuses capitals.
  const std::string csv = get_raw("/api/jobs/export.csv?currency=%20USD%20", &status);
  ASSERT_EQ(status, 200);
  // The header is compared byte for byte, so adding, renaming or moving a column of the export has
  // to be matched here and in the row fragments below, which rely on neighbouring columns.
  const std::string header =
      "date,time,filename,artwork,category,preset,preset_code,resolution,width_in,height_in,opportunity,white,"
      "varnish,status,removed,ink_primer_ml,ink_white_ml,ink_black_ml,ink_cyan_ml,ink_magenta_ml,ink_yellow_ml,"
      "ink_varnish_ml,ink_light_cyan_ml,ink_light_magenta_ml,ink_total_ml_per_print,cost_per_print,currency,notes,"
      "printer,ripped_resolution\r\n";
  // The export opens with the three bytes of the UTF-8 byte order mark, by which spreadsheets
  // recognise the encoding. The offsets of 3 below step over it.
  ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(csv.substr(3, header.size()), header);
  const std::string rows = csv.substr(3 + header.size());
  // Job a cannot be cut off at the first line break, because its quoted notes contain one. Its end
  // is found by its last cells instead: the guarded printer, an empty ripped resolution and CR LF.
  // Those are nine characters, hence the 9 added below.
  const auto first_end = rows.find("\"@home,\r\n") == std::string::npos ? rows.find("'@home,\r\n") : std::string::npos;
  ASSERT_NE(first_end, std::string::npos) << rows;
  const std::string a = rows.substr(0, first_end + 9);
  EXPECT_NE(a.find("2026-03-05,10:00:00,'=cmd.pdf,"), std::string::npos) << a;
  EXPECT_NE(a.find(",Gloss,"), std::string::npos) << a;
  // Width, height, the empty opportunity, white and varnish. A mask_white of 0 reads "no", and
  // varnish reads "yes" for a job that was given no mask_varnish here.
  EXPECT_NE(a.find(",2.500,1.000,,no,yes,"), std::string::npos) << a;
  // The total is 0.000 although 1.5 ml of black are recorded: it is taken from the total columns
  // and not added up from the colours. The cost does come from the colours, so it is 0.15 all the
  // same.
  EXPECT_NE(a.find(",0.000,0.15,usd,\"line1\nline2, more\",'@home,\r\n"), std::string::npos) << a;
  const std::string b = rows.substr(first_end + 9);
  // rfind from position 0 is a "starts with" test. The two commas after the date are the empty
  // time cell of a timestamp that holds no time.
  EXPECT_EQ(b.rfind("2026-03-04,,Pen.pdf,", 0), 0u) << b;
  EXPECT_NE(b.find(",SHN,"), std::string::npos) << b;
  EXPECT_NE(b.find(",yes,"), std::string::npos) << b;
  // The corrected total of 0 gives way to the plain total of 4.2. The cost is still 0.00, because
  // no colour amount is recorded for this job and a total alone cannot be priced.
  EXPECT_NE(b.find(",4.200,0.00,usd,"), std::string::npos) << b;
  // The job's own resolution stays in its column; the file ripped at another has its own column.
  EXPECT_NE(b.find(",SHN,998x750,"), std::string::npos) << b;
  EXPECT_TRUE(b.ends_with(",18x18\r\n")) << b;
  EXPECT_EQ(rows.find("Found.isi"), std::string::npos) << "adopted rows are never exported";

  auto res = ta_.client()->Get("/api/jobs/export.csv");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/csv; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Disposition"),
            "attachment; filename=\"quarvel-job-history-" + util::now_local("%Y-%m-%d") + ".csv\"");

  // Cost and currency stay empty for a malformed code, for a currency priced at zero and when no
  // currency is asked for. Yen has no decimals, so 1.5 ml at 1000 per litre costs 1.5 and is
  // written as 2.
  struct Case {
    const char* query;
    const char* expect_in_a;  // the cost and currency columns of job a
  } cases[] = {{"currency=us", ",,,\""}, {"currency=eur", ",,,\""}, {"currency=jpy", ",2,jpy,\""}, {"", ",,,\""}};
  for (const auto& c : cases) {
    const std::string out = get_raw(std::string("/api/jobs/export.csv?") + c.query);
    // Job a is the newest and comes first, so everything before its guarded printer is the header
    // and this one row. Cutting there keeps a match in job b from passing the check.
    const std::string line = out.substr(0, out.find("'@home"));
    // The fragment joins the 0.000 of the total, the expected cost and currency, and the opening
    // quote of the notes, so a value in the wrong column does not match.
    EXPECT_NE(line.find(std::string(",0.000") + c.expect_in_a + "line1"), std::string::npos) << c.query << ": " << line;
  }
  // Removed jobs are part of the export unless this parameter turns them off; job b was found in
  // the export above, where it was not given.
  EXPECT_EQ(get_raw("/api/jobs/export.csv?include_removed=0").find("Pen.pdf"), std::string::npos);
}

// A cost on an exact half is rounded up, as the pages' number format rounds it (printf's rounding
// takes the even digit: 0.12 and 2 where the Jobs page shows 0.13 and 3).
TEST_F(JobManageRoutes, CsvExportRoundsAnExactHalfAsThePagesDo) {
  // At 1000 per litre one millilitre costs exactly 1, so the cost before rounding is the ink
  // amount itself.
  app().settings.update([](Json& doc) { doc["ink_prices"] = Json{{"usd", {{"black", 1000}}}, {"jpy", {{"black", 1000}}}}; });
  // 0.125 and 2.5 have exact binary forms, so they are true halves at the last digit shown. A
  // value such as 0.135 is stored slightly off and would not test the rule for ties.
  insert_job({{"id", "h"}, {"timestamp", "2026-03-05 10:00:00"}, {"filename", "Half.pdf"}, {"ink_black_corrected", 0.125}});
  insert_job({{"id", "w"}, {"timestamp", "2026-03-04 10:00:00"}, {"filename", "Whole.pdf"}, {"ink_black_corrected", 2.5}});
  serve();
  // Two decimals for usd and none for yen: 0.125 gives 0.13 and 0, while 2.5 gives 2.50 and 3.
  // Only the first and the last of these depend on how a tie is rounded.
  const struct {
    const char* currency;
    const char* job;
    const char* cost;
  } cases[] = {{"usd", "Half.pdf", ",0.13,usd,"}, {"usd", "Whole.pdf", ",2.50,usd,"},
               {"jpy", "Half.pdf", ",0,jpy,"},    {"jpy", "Whole.pdf", ",3,jpy,"}};
  for (const auto& c : cases) {
    const std::string csv = get_raw(std::string("/api/jobs/export.csv?currency=") + c.currency);
    const auto at = csv.find(c.job);
    ASSERT_NE(at, std::string::npos) << csv;
    const std::string line = csv.substr(at, csv.find("\r\n", at) - at);
    EXPECT_NE(line.find(c.cost), std::string::npos) << c.currency << ": " << line;
  }
}

TEST_F(JobManageRoutes, CsvExportStreamsManyBatchesAndAnEmptyHistoryIsTheHeaderOnly) {
  serve();
  const std::string empty = get_raw("/api/jobs/export.csv");
  EXPECT_EQ(empty.size(), 3 + std::string("date").size() + empty.substr(7).size());
  // An export without jobs is still a valid file: the header record and its single line break.
  EXPECT_EQ(std::count(empty.begin(), empty.end(), '\n'), 1);
  {
    auto conn = db::get_db(app());
    // One transaction around the loop makes one commit of all rows; committing each insert alone
    // would be far slower.
    core::Transaction tx(conn);
    // Each job gets a second of its own, so F2344 is the newest and F0 the oldest.
    for (int i = 0; i < 2345; ++i)
      conn.execute("INSERT INTO jobs (id, timestamp, filename, status) VALUES (?, ?, ?, 'ok')",
                   {"j" + std::to_string(i), util::format_local(1.7e9 + i), "F" + std::to_string(i) + ".pdf"});
    tx.commit();
  }
  const std::string all = get_raw("/api/jobs/export.csv");
  // No cell here holds a line break, so line breaks count records: 2345 jobs and the header. A row
  // lost or repeated where two batches meet would change the number.
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2346);
  // The newest and the oldest job are looked up by name, since they sit at the two ends of the
  // export, where a paging mistake would show first.
  EXPECT_NE(all.find(",F2344.pdf,"), std::string::npos);
  EXPECT_NE(all.find(",F0.pdf,"), std::string::npos);
}

// The status column is the label the job list shows for the same records, whatever the mix of
// roles and statuses; cells of every storage type are written as the history shows them.
TEST_F(JobManageRoutes, CsvExportStatusIsTheJobListsLabelAndCellsOfEveryType) {
  // One row of job_artifacts to be stored for a case.
  struct Record {
    const char* role;
    const char* status;
    int page;
    // Held as Json and not as a string so that a case can store NULL as its error, which differs
    // from an empty one.
    Json error;
  };
  // The job's own columns and the artifact records it gets. No label is written down here: the job
  // list supplies the expected one, so the test holds the two to the same answer and not to a
  // given wording.
  struct Case {
    Json job;
    std::vector<Record> records;
  };
  // These two describe jobs whose state is in the jobs row itself. They are tried without any
  // record, and with records that say something else.
  const Json old_failed{{"status", "failed"}};
  const Json old_parsed{{"isi_parsed", 1}};
  const Json none = Json::object();
  // The order of the records and their pages matters to some cases: one has page 2 failing before
  // page 1 with a different reason. Errors have the form "reason|detail", so a NULL error and
  // "|bare", which has nothing before the bar, are the odd ones.
  const std::vector<Case> cases = {
      {old_failed, {}},
      {old_parsed, {}},
      {none, {}},
      {old_failed, {{"isi", "parsed", 1, ""}}},
      {none, {{"hmi_copy", "copied", 1, ""}, {"hmi_copy", "copied", 2, ""}, {"isi", "found", 1, ""}}},
      {none, {{"hmi_copy", "copied", 1, ""}, {"hmi_copy", "pending", 2, ""}, {"isi", "parsed", 1, ""}}},
      {none, {{"isi", "found", 1, ""}, {"isi", "pending", 2, ""}, {"onyx_pdf", "sent", 1, ""}}},
      {none, {{"isi", "copied", 1, ""}, {"isi", "parsed", 2, ""}}},
      {none, {{"onyx_pdf", "sent", 1, ""}, {"onyx_pdf", "sent", 2, ""}, {"source_pdf", "ready", 1, ""}}},
      {none, {{"onyx_pdf", "sent", 1, ""}, {"onyx_pdf", "failed", 2, ""}, {"source_pdf", "ready", 1, ""}}},
      {none, {{"source_pdf", "pending", 1, ""}}},
      {none, {{"preview", "ready", 1, ""}}},
      {old_parsed, {{"hmi_copy", "failed", 1, "no_folder|none"}}},
      {none, {{"isi", "parsed", 1, ""}, {"hmi_copy", "failed", 2, "copy_failed|x"}, {"hmi_copy", "failed", 1, "no_folder|y"}}},
      {none, {{"isi", "parsed", 1, ""}, {"hmi_copy", "failed", 1, nullptr}}},
      {none, {{"isi", "parsed", 1, ""}, {"hmi_copy", "failed", 1, "|bare"}, {"hmi_copy", "copied", 2, ""}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    Json job = cases[i].job;
    job["id"] = "s" + std::to_string(i);
    job["filename"] = "status" + std::to_string(i) + ".pdf";
    job["category"] = "Mugs";
    // The index is the seconds part, with a zero put in front below 10: case 7 gets 10:00:07. The
    // timestamp stays valid for up to 60 cases.
    job["timestamp"] = "2025-01-01 10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i);  // never stalled
    insert_job(job);
    for (const auto& r : cases[i].records)
      insert_artifact({{"job_id", job["id"]}, {"role", r.role}, {"status", r.status}, {"page_num", r.page},
                       {"error", r.error}});
  }
  {
    auto conn = db::get_db(app());
    // JSON has no binary type, so the error is stored as text first and turned into a blob here.
    // SQLite keeps a blob as a blob even in a text column, and the label has to be worked out from
    // it as well.
    conn.execute("UPDATE job_artifacts SET error = ? WHERE error = '|bare'", {core::Value(core::Blob{std::string("|bare")})});
  }
  // Cells the columns' types do not turn into numbers stay text; whole reals of an integer column
  // become integers.
  insert_job({{"id", "t"}, {"timestamp", "2024-06-01 09:30:00"}, {"filename", "Types.pdf"}, {"resolution", 720},
              {"width_in", " 2.5 "}, {"height_in", "abc"}, {"opportunity", 2.5}, {"mask_white", "0"},
              {"mask_varnish", "x"}, {"ink_black_corrected", "1.25"}, {"ink_total_corrected", "junk"},
              {"ink_total_ml", 3}, {"notes", 12}, {"printer", 1.5}});
  serve();

  // The limit is far above the number of jobs, so a single page holds them all.
  const Reply list = call("GET", "/api/jobs?limit=1000");
  ASSERT_EQ(list.status, 200);
  std::map<std::string, std::string> label_of;
  for (const auto& j : list.body["jobs"]) label_of[j["filename"]] = j["pipeline"]["label"];
  // This has to hold before the labels are used: label_of[name] on a missing name would add an
  // empty label instead of failing. The one extra entry is the job with the mixed cell types.
  ASSERT_EQ(label_of.size(), cases.size() + 1);

  const std::string csv = get_raw("/api/jobs/export.csv");
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "status" + std::to_string(i) + ".pdf";
    const auto at = csv.find("," + name + ",");
    ASSERT_NE(at, std::string::npos) << name;
    std::string field;
    // The expected label goes through the same guard and quoting as the export's own cells, so a
    // label that holds a comma still compares equal.
    append_csv_field(field, csv_guard(label_of[name]));
    const std::string line = csv.substr(at, csv.find("\r\n", at) - at);
    // The "no" after the label is the removed column, which ties the match to the status column
    // and keeps the same words elsewhere in the row from passing.
    EXPECT_NE(line.find("," + field + ",no,"), std::string::npos) << name << ": " << label_of[name] << "\n" << line;
  }
  const auto t = csv.find("2024-06-01,09:30:00,Types.pdf,");
  ASSERT_NE(t, std::string::npos);
  const std::string types = csv.substr(t, csv.find("\r\n", t) - t);
  // The text " 2.5 " reads as a number and "abc" as none, so its cell is empty. An opportunity of
  // 2.5 keeps its fraction. The mask text "0" counts as off, while "x" counts as on.
  EXPECT_NE(types.find(",720,2.500,,2.5,no,yes,"), std::string::npos) << types;
  // The ink cells in column order, with black third at 1.250. The corrected total "junk" is no
  // number, so the plain total of 3 is used. Cost and currency are empty without a currency, and
  // the numbers in notes and printer are written as plain text.
  EXPECT_NE(types.find(",0.000,0.000,1.250,0.000,0.000,0.000,0.000,0.000,0.000,3.000,,,12,1.5"), std::string::npos)
      << types;
}

// A job kept here because its hot folder could not be reached is "Kept locally" in the export, as
// on the pages; a failed one stays failed.
TEST_F(JobManageRoutes, CsvExportCallsAJobKeptHereWhatThePagesCallIt) {
  insert_job({{"id", "k1"}, {"timestamp", "2025-01-01 10:00:00"}, {"filename", "kept.pdf"}, {"status", "ok"},
              {"destination", "local"}});
  insert_job({{"id", "k2"}, {"timestamp", "2025-01-01 10:00:01"}, {"filename", "keptfailed.pdf"}, {"status", "failed"},
              {"destination", "local"}});
  insert_job({{"id", "k3"}, {"timestamp", "2025-01-01 10:00:02"}, {"filename", "sent.pdf"}, {"status", "ok"},
              {"destination", "onyx"}});
  serve();
  const std::string csv = get_raw("/api/jobs/export.csv");
  // Returns the row from its file name up to its end, not the status alone; the checks look for
  // the status together with the removed column that follows it. A missing row gives a text that
  // matches none of them.
  const auto status_of = [&csv](const std::string& name) {
    const auto at = csv.find("," + name + ",");
    if (at == std::string::npos) return std::string("(no row)");
    return csv.substr(at, csv.find("\r\n", at) - at);
  };
  // The expected words come from the same translations as the pages, so rewording a label does not
  // break the test.
  EXPECT_NE(status_of("kept.pdf").find("," + app().i18n.t("status_local") + ",no,"), std::string::npos) << status_of("kept.pdf");
  EXPECT_NE(status_of("keptfailed.pdf").find("," + app().i18n.t("status_failed") + ",no,"), std::string::npos)
      << status_of("keptfailed.pdf");
  EXPECT_NE(status_of("sent.pdf").find("," + app().i18n.t("dash_sent_to_onyx") + ",no,"), std::string::npos)
      << status_of("sent.pdf");
}

TEST_F(JobManageRoutes, CsvExportListsEachJobOnceWhileJobsComeAndGoDuringTheDownload) {
  // Rows large enough that the first batch is still on its way when the first bytes arrive, so
  // the changes below land between two batches.
  const std::string note(8000, 'n');
  {
    auto conn = db::get_db(app());
    core::Transaction tx(conn);
    // The integer division gives two jobs the same second: 2498 and 2499 both get 1249. Going on
    // from a timestamp alone could lose or repeat one of such a pair at the edge of a batch, so
    // the order needs a second key.
    for (int i = 0; i < 2500; ++i)
      conn.execute("INSERT INTO jobs (id, timestamp, filename, status, notes) VALUES (?, ?, ?, 'ok', ?)",
                   {"j" + std::to_string(i), util::format_local(1.7e9 + i / 2), "F" + std::to_string(i) + ".pdf", note});
    tx.commit();
  }
  serve();
  std::string csv;
  bool changed = false;
  // The callback gets the body piece by piece while the server is still sending. Making the
  // changes on its first call places them in the middle of the export.
  auto res = ta_.client()->Get("/api/jobs/export.csv", httplib::Headers{}, [&](const char* data, size_t n) {
    csv.append(data, n);
    if (!changed) {
      changed = true;
      auto conn = db::get_db(app());
      // This job is newer than all the others, so it sorts ahead of the rows already sent. An
      // export that counted rows from the top would be pushed back by one and repeat a row.
      conn.execute("INSERT INTO jobs (id, timestamp, filename, status) VALUES ('new', ?, 'New.pdf', 'ok')",
                   {util::format_local(1.8e9)});
      // Losing three rows from the top has the opposite effect on such counting: with the one
      // added above, later rows move up by two places, and two jobs would be skipped.
      conn.execute("DELETE FROM jobs WHERE id IN ('j2499', 'j2498', 'j2497')");  // already on their way
    }
    // Returning false here would make the client break off the download.
    return true;
  });
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  std::map<std::string, int> seen;
  // Collects the cells that begin with F and end in .pdf. The notes consist of the letter n alone,
  // so they cannot add false hits.
  for (size_t at = csv.find(",F"); at != std::string::npos; at = csv.find(",F", at + 1)) {
    const size_t end = csv.find(',', at + 1);
    const std::string name = csv.substr(at + 1, end - at - 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) ++seen[name];
  }
  // The three deleted jobs count as well, because their rows had left before they were deleted.
  EXPECT_EQ(seen.size(), 2500u);
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(csv.find("New.pdf"), std::string::npos) << "a job added after the start is not in this file";
}

// ---------------------------------------------------------------- notes and print settings

TEST_F(JobManageRoutes, PrintSettingsTable) {
  insert_job({{"id", "j"}, {"notes", "old"}, {"print_gap_mm", 1.5}});
  serve();
  // What is sent, and what the column must hold afterwards. A fraction is cut off, so 2.9 is
  // stored as 2; numbers in text are read with spaces around them; true counts as 1. An empty text
  // clears a setting to NULL. Null does so for primer_enable, but sets mask_white to 0.
  struct Case {
    const char* body;
    int status;
    const char* column;
    Json stored;
  } cases[] = {
      {R"({"opportunity": 2.9})", 200, "opportunity", 2},
      {R"({"opportunity": " 3 "})", 200, "opportunity", 3},
      {R"({"opportunity": true})", 200, "opportunity", 1},
      {R"({"mask_white": null})", 200, "mask_white", 0},
      {R"({"mask_white": 1})", 200, "mask_white", 1},
      {R"({"primer_enable": null})", 200, "primer_enable", nullptr},
      {R"({"primer_enable": false})", 200, "primer_enable", 0},
      {R"({"glass_cure_mode": ""})", 200, "glass_cure_mode", nullptr},
      {R"({"lamp_pin1_pct": "12.5"})", 200, "lamp_pin1_pct", 12.5},
      {R"({"print_gap_mm": ""})", 200, "print_gap_mm", nullptr},
      {R"({"final_cure_scale": " -1e1 "})", 200, "final_cure_scale", -10.0},
      {R"({"notes": 5})", 200, "notes", "5"},
  };
  // The cases run on one and the same job and build on each other. The last one stores the number
  // 5 as the text "5", the value the refusals below expect to find untouched, so it has to stay
  // last.
  for (const auto& c : cases) {
    Reply r = call("PUT", "/api/jobs/j/settings", c.body);
    EXPECT_EQ(r.status, c.status) << c.body << " " << r.body.dump();
    EXPECT_EQ(job_row("j")[c.column], c.stored) << c.body;
  }
  // A value its column cannot take refuses the whole request and names the field.
  const char* refused[][2] = {{R"({"notes": "x", "opportunity": "2.5"})", "opportunity"},
                              {R"({"notes": "x", "opportunity": null})", "opportunity"},
                              {R"({"notes": "x", "opportunity": ""})", "opportunity"},
                              {R"({"notes": "x", "print_gap_mm": "abc"})", "print_gap_mm"},
                              {R"({"notes": "x", "mask_white": "false"})", "mask_white"},
                              {R"({"notes": ["x"]})", "notes"},
                              {R"({"notes": "x", "lamp_pin2_pct": [1]})", "lamp_pin2_pct"}};
  // In most of these bodies a valid note comes before the bad field. A route that wrote the fields
  // one after the other would have changed the note by the time it met the bad one.
  for (const auto& c : refused) {
    Reply r = call("PUT", "/api/jobs/j/settings", c[0]);
    EXPECT_EQ(r.status, 400) << c[0];
    EXPECT_NE(r.body["error"].get<std::string>().find(c[1]), std::string::npos) << r.body.dump();
    EXPECT_EQ(job_row("j")["notes"], "5") << "nothing of a refused request is written: " << c[0];
  }
  // An empty object and a JSON null are both a change of nothing and are accepted, as long as the
  // job exists.
  EXPECT_EQ(call("PUT", "/api/jobs/j/settings", "{}").status, 200);
  EXPECT_EQ(call("PUT", "/api/jobs/j/settings", "null").status, 200);
  // A job that is not there (deleted on another device) takes no settings, nor a change of nothing.
  for (const char* body : {R"({"notes": "x"})", "{}"}) {
    Reply missing = call("PUT", "/api/jobs/nope/settings", body);
    EXPECT_EQ(missing.status, 404) << body;
    EXPECT_EQ(missing.body.value("code", ""), "job_not_found") << body;
  }
  // The content type is refused with 415 even though the body is valid JSON, while a broken body
  // of the right type is a 400.
  EXPECT_EQ(call("PUT", "/api/jobs/j/settings", R"({"notes": "x"})", "text/plain").status, 415);
  EXPECT_EQ(call("PUT", "/api/jobs/j/settings", "{bad").status, 400);
}

TEST_F(JobManageRoutes, NotesAndAFailingDatabase) {
  insert_job({{"id", "j"}, {"notes", "old"}});
  serve();
  EXPECT_EQ(call("PUT", "/api/jobs/j/notes", R"({"notes": "rush"})").status, 200);
  EXPECT_EQ(job_row("j")["notes"], "rush");
  // A missing key and a null differ: without the key the notes become an empty text, and with null
  // they become NULL.
  EXPECT_EQ(call("PUT", "/api/jobs/j/notes", "{}").status, 200);
  EXPECT_EQ(job_row("j")["notes"], "");
  EXPECT_EQ(call("PUT", "/api/jobs/j/notes", R"({"notes": null})").status, 200);
  EXPECT_TRUE(job_row("j")["notes"].is_null());
  EXPECT_EQ(call("PUT", "/api/jobs/j/notes", R"({"notes": {"a": 1}})").status, 500);
  // Comes after the changes that must succeed, since the trigger refuses each later update of a
  // job.
  break_writes("jobs", "UPDATE");
  Reply r = call("PUT", "/api/jobs/j/notes", R"({"notes": "x"})");
  EXPECT_EQ(r.status, 500);
  // The reply carries the translated text for a change that was not saved, the same through both
  // routes, and not the message of the database.
  EXPECT_EQ(r.body["error"], t("err_job_change_not_saved"));
  Reply settings = call("PUT", "/api/jobs/j/settings", R"({"notes": "x"})");
  EXPECT_EQ(settings.status, 500);
  EXPECT_EQ(settings.body["error"], t("err_job_change_not_saved"));
}

// A job's notes past JOB_NOTES_MAX_BYTES, through either route that sets them, are refused 413
// naming the field and the limit, and the notes are as they were (8 MiB of notes were stored).
TEST_F(JobManageRoutes, NotesPastTheirLimitAreRefusedNamingIt) {
  insert_job({{"id", "j"}, {"notes", "old"}});
  serve();
  // The longest note that is allowed; the limit is inclusive, as the 200 for this text below
  // shows.
  const std::string at_limit(JOB_NOTES_MAX_BYTES, 'n');
  for (const char* route : {"/api/jobs/j/notes", "/api/jobs/j/settings"}) {
    SCOPED_TRACE(route);
    // One byte too many tests the edge, and 8 << 20, which is 8388608 bytes, a body far beyond it.
    // Both have to get the same 413 reply and not a general refusal of large requests.
    for (const size_t bytes : {JOB_NOTES_MAX_BYTES + 1, size_t{8} << 20}) {
      Reply r = call("PUT", route, Json{{"notes", std::string(bytes, 'x')}}.dump());
      EXPECT_EQ(r.status, 413);
      EXPECT_EQ(r.body.value("field", ""), "notes");
      EXPECT_EQ(r.body.value("max", size_t{0}), JOB_NOTES_MAX_BYTES);
      // Compared inside EXPECT_TRUE and not with EXPECT_EQ, which would print the whole text when
      // it fails.
      EXPECT_TRUE(job_row("j")["notes"] == "old") << "the notes changed";
    }
    EXPECT_EQ(call("PUT", route, Json{{"notes", at_limit}}.dump()).status, 200);
    EXPECT_TRUE(job_row("j")["notes"] == at_limit) << "the notes at the limit were not kept";
    // Puts the starting value back, because the second route is checked against "old" again.
    ASSERT_EQ(call("PUT", "/api/jobs/j/notes", R"({"notes": "old"})").status, 200);
  }
}

// ---------------------------------------------------------------- rename

TEST_F(JobManageRoutes, RenameChecksTheNameThenRenamesTheRippedFileKeepingItsToken) {
  const fs::path out = ta_.base_dir() / "out";
  const fs::path printer = ta_.base_dir() / "printer";
  // Ripped files are named after the job's file, followed by "__tm" and the job's id: job j1 with
  // Card.pdf gives Card__tmj1.isi. The same name lies in the output folder and in the printer's
  // folder, so a rename has to deal with both.
  write_file(out / "Card__tmj1.isi", "data");
  write_file(printer / "Card__tmj1.isi", "data");
  app().settings.set("isi_output_folder", out.string());
  app().settings.set("media_printer_folders", Json{{"Mugs", printer.string()}});
  insert_job({{"id", "j1"}, {"filename", "Card.pdf"}, {"category", "Mugs"}, {"isi_path", (out / "Card__tmj1.isi").string()}});
  // The printer's copy is recorded in job_artifacts and not in the jobs row, so a rename has paths
  // in two tables to keep up to date.
  insert_artifact({{"job_id", "j1"}, {"role", "hmi_copy"}, {"page_num", 1}, {"status", "copied"},
                   {"actual_path", (printer / "Card__tmj1.isi").string()}});
  // A page count above one makes this a multi-page job, which cannot be renamed.
  insert_job({{"id", "split"}, {"split_page_count", 3}});
  serve();

  // The order of the checks is part of the test. Bad names sent for a job that does not exist
  // still get the name's own error, so the name is judged first; a good name then gets the 404.
  // Reserved Windows device names are caught in any case, with any extension, with a space before
  // the dot and with a superscript digit.
  struct Refusal {
    const char* job;
    const char* body;
    int status;
    const char* key;
  } refusals[] = {{"nope", R"({"new_name": "   "})", 400, "err_new_name_required"},
                  {"nope", R"({})", 400, "err_new_name_required"},
                  {"nope", R"({"new_name": "a/b.pdf"})", 400, "err_new_name_must_be_filename"},
                  {"nope", R"({"new_name": "C:x.pdf"})", 400, "err_new_name_must_be_filename"},
                  {"nope", R"({"new_name": "..\\x"})", 400, "err_new_name_must_be_filename"},
                  {"nope", R"({"new_name": ".pdf"})", 400, "err_invalid_filename"},
                  {"nope", R"({"new_name": ".."})", 400, "err_invalid_filename"},
                  {"j1", R"({"new_name": "x\u0000y.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "x\r\ny.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a\u007fb.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a<b.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a>b.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a\"b.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a|b.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a?b.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "a*b.pdf"})", 400, "err_new_name_bad_characters"},
                  {"j1", R"({"new_name": "CON"})", 400, "err_new_name_reserved"},
                  {"j1", R"({"new_name": "nul.pdf"})", 400, "err_new_name_reserved"},
                  {"j1", R"({"new_name": "Com1 .pdf"})", 400, "err_new_name_reserved"},
                  {"j1", R"({"new_name": "lpt9.tar.gz"})", 400, "err_new_name_reserved"},
                  {"j1", R"({"new_name": "LPT0.pdf"})", 400, "err_new_name_reserved"},
                  {"j1", R"({"new_name": "COM\u00b2.pdf"})", 400, "err_new_name_reserved"},
                  {"nope", R"({"new_name": "x.pdf"})", 404, "err_job_not_found"},
                  {"split", R"({"new_name": "x.pdf"})", 400, "err_multi_page_rename_not_supported"}};
  for (const auto& c : refusals) {
    Reply r = call("PUT", std::string("/api/jobs/") + c.job + "/rename", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body["error"], t(c.key)) << c.body;
  }
  // A name past the limit is refused naming it and the limit (the disk would refuse its ripped
  // file's name: a 500), one at the limit is taken.
  for (const size_t n : {jobs::JOB_NAME_MAX_BYTES + 1, size_t{4} << 20}) {
    // The four bytes of ".pdf" are taken off the filler, so the whole name is exactly n bytes
    // long, first one over the limit and then 4 MiB.
    Reply r = call("PUT", "/api/jobs/j1/rename", Json{{"new_name", std::string(n - 4, 'n') + ".pdf"}});
    EXPECT_EQ(r.status, 413) << n;
    EXPECT_EQ(r.body["field"], "new_name");
    EXPECT_EQ(r.body["max"], jobs::JOB_NAME_MAX_BYTES);
  }
  insert_job({{"id", "long"}, {"filename", "Long.pdf"}});
  // Exactly at the limit, extension included. This job has no ripped file, so the row alone is
  // renamed and no longer file name has to be made on the disk.
  const std::string at_limit = std::string(jobs::JOB_NAME_MAX_BYTES - 4, 'n') + ".pdf";
  EXPECT_EQ(call("PUT", "/api/jobs/long/rename", Json{{"new_name", at_limit}}).status, 200);
  EXPECT_EQ(job_row("long")["filename"], at_limit);
  EXPECT_EQ(job_row("j1")["filename"], "Card.pdf") << "no refused name reaches the row";
  EXPECT_TRUE(fs::exists(out / "Card__tmj1.isi")) << "nor the disk";
  // These merely begin like a reserved name: CONSOLE is not CON, and COM10 has one digit too many.
  // Sending them for the multi-page job shows that they pass the name check without renaming
  // anything.
  for (const char* fine : {"CONSOLE.pdf", "COM10.pdf", "Aux-Mug.pdf"}) {
    Reply ok = call("PUT", "/api/jobs/split/rename", Json{{"new_name", fine}});
    EXPECT_EQ(ok.status, 400) << fine;  // the multi-page answer, not a name refusal
    EXPECT_EQ(ok.body["error"], t("err_multi_page_rename_not_supported")) << fine;
  }
  // The path that renaming j1 to Taken.pdf would lead to, since the token is kept. The answer has
  // to be a conflict, because a rename on disk could otherwise replace the file that is there.
  write_file(out / "Taken__tmj1.isi", "data");
  Reply clash = call("PUT", "/api/jobs/j1/rename", R"({"new_name": "Taken.pdf"})");
  EXPECT_EQ(clash.status, 409);
  EXPECT_TRUE(fs::exists(out / "Card__tmj1.isi"));

  // The spaces around the name are dropped before it is used, so the reply, the row and the files
  // all say "Mug".
  Reply r = call("PUT", "/api/jobs/j1/rename", R"({"new_name": " Mug.pdf "})");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["old_filename"], "Card.pdf");
  EXPECT_EQ(r.body["new_filename"], "Mug.pdf");
  ASSERT_EQ(r.body["renamed_files"].size(), 2u);
  EXPECT_TRUE(fs::exists(out / "Mug__tmj1.isi"));
  EXPECT_TRUE(fs::exists(printer / "Mug__tmj1.isi"));
  EXPECT_FALSE(fs::exists(printer / "Card__tmj1.isi"));
  // The recorded paths have to follow the files in both tables; a path left at the old name would
  // make a later download or removal miss its file.
  EXPECT_EQ(job_row("j1")["isi_path"], (out / "Mug__tmj1.isi").string());
  auto conn = db::get_db(app());
  EXPECT_EQ(conn.scalar("SELECT actual_path FROM job_artifacts WHERE job_id = 'j1'").value(),
            (printer / "Mug__tmj1.isi").string());

  // Removal still finds every renamed file by the token.
  Reply removed = call("POST", "/api/jobs/j1/remove", "{}");
  ASSERT_EQ(removed.status, 200) << removed.body.dump();
  // Both the output file and the printer's copy count as ripped files.
  EXPECT_EQ(removed.body["isi_removed"], 2);
  EXPECT_FALSE(fs::exists(out / "Mug__tmj1.isi"));
  EXPECT_FALSE(fs::exists(printer / "Mug__tmj1.isi"));
}

TEST_F(JobManageRoutes, RenameGivesTheFilesBackWhenTheRowCannotBeWritten) {
  const fs::path out = ta_.base_dir() / "out";
  write_file(out / "Card__tmj1.isi", "data");
  app().settings.set("isi_output_folder", out.string());
  insert_job({{"id", "j1"}, {"filename", "Card.pdf"}, {"isi_path", (out / "Card__tmj1.isi").string()}});
  insert_job({{"id", "plain"}, {"filename", "Plain.pdf"}});
  serve();
  // A job without files is renamed in its row alone, and a name needs no extension. It has to come
  // before the trigger that stops updates.
  EXPECT_EQ(call("PUT", "/api/jobs/plain/rename", R"({"new_name": "Other"})").status, 200);
  EXPECT_EQ(job_row("plain")["filename"], "Other");
  break_writes("jobs", "UPDATE");
  Reply r = call("PUT", "/api/jobs/j1/rename", R"({"new_name": "Mug.pdf"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["error"], t("err_job_change_not_saved"));
  // After the refused update the file must be found under its old name, or the row would point at
  // a path that is gone.
  EXPECT_TRUE(fs::exists(out / "Card__tmj1.isi"));
  EXPECT_FALSE(fs::exists(out / "Mug__tmj1.isi"));
  EXPECT_EQ(job_row("j1")["filename"], "Card.pdf");
}

// ---------------------------------------------------------------- deletion

TEST_F(JobManageRoutes, DeleteCommitsTheRowsFirstAndOnlyThenDeletesFiles) {
  const fs::path pdf = ta_.base_dir() / "prepared" / "a.pdf";
  const fs::path page = ta_.base_dir() / "prepared" / "a_pg2.pdf";
  const fs::path isi = ta_.base_dir() / "out" / "a__tma.isi";
  write_file(pdf, "data");
  write_file(page, "data");
  write_file(isi, "data");
  app().settings.set("presets", Json::array({Json{{"name", "Shiny"}, {"folder", (ta_.base_dir() / "prepared").string()}}}));
  // The second entry is the folder itself and no file. Deleting the job must take the page and
  // leave the folder, which is checked below.
  const Json split = Json::array({page.string(), (ta_.base_dir() / "prepared").string()});
  insert_job({{"id", "a"}, {"output_path", pdf.string()}, {"split_output_paths", split.dump()}, {"isi_path", isi.string()}});
  insert_artifact({{"job_id", "a"}, {"role", "isi"}, {"page_num", 1}, {"status", "parsed"}});
  insert_job({{"id", "b"}, {"output_path", pdf.string()}, {"split_output_paths", "not json"}});
  insert_job({{"id", "found"}, {"adopted", 1}});
  serve();

  break_writes("jobs", "DELETE");
  Reply failed = call("DELETE", "/api/jobs/a");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["error"], t("err_job_delete_failed"));
  EXPECT_TRUE(fs::exists(pdf)) << "a failed commit deletes no file";
  EXPECT_TRUE(fs::exists(page));
  EXPECT_FALSE(job_row("a").is_null());
  // The bulk route is held to the same order: when the rows cannot be deleted, no file goes.
  EXPECT_EQ(call("POST", "/api/jobs/bulk-delete", R"({"ids": ["a", "b"]})").status, 500);
  EXPECT_TRUE(fs::exists(pdf));
  // Takes the trigger away so that the deletions below can succeed.
  db::get_db(app()).exec("DROP TRIGGER fail_DELETE");

  Reply adopted = call("DELETE", "/api/jobs/found");
  // An adopted job exists but may not be deleted, so it gets a 400 where an unknown id gets a 404.
  EXPECT_EQ(adopted.status, 400);
  EXPECT_EQ(adopted.body["error"], "adopted_no_delete");
  EXPECT_EQ(call("DELETE", "/api/jobs/nope").status, 404);

  Reply deleted = call("DELETE", "/api/jobs/a");
  ASSERT_EQ(deleted.status, 200);
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // commas inside the braces.
  EXPECT_EQ(deleted.body, (Json{{"ok", true}, {"failed", Json::array()}}));
  EXPECT_TRUE(job_row("a").is_null());
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_FALSE(fs::exists(page));
  EXPECT_TRUE(fs::exists(isi)) << "ripped files stay";
  EXPECT_TRUE(fs::is_directory(ta_.base_dir() / "prepared"));
  auto conn = db::get_db(app());
  // Job a was the one job with an artifact record, so an empty table shows that its records went
  // with it.
  EXPECT_EQ(conn.scalar("SELECT COUNT(*) FROM job_artifacts").value(), 0);
}

// A job's file the disk will not remove is listed as one that stays, never passed over as deleted;
// a full disk still removes it.
// A change the job database cannot take because another writer holds it past the wait is told as
// a database that is busy (503, to be tried again), never as a failure of the route, and changes
// nothing; once the writer is done it goes through.
TEST_F(JobManageRoutes, AChangeTheLockedDatabaseCannotTakeIsToldBusy) {
  insert_job({{"id", "a"}, {"notes", "before"}});
  serve();
  {
    core::Connection writer = db::get_db(app());
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. Other
    // connections can still read, but a change has to wait, and gives up when its waiting time is
    // over.
    writer.exec("BEGIN IMMEDIATE");
    for (const auto& [method, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"DELETE", "/api/jobs/a", ""}, {"PUT", "/api/jobs/a/notes", R"({"notes": "after"})"}}) {
      SCOPED_TRACE(method + " " + path);
      const Reply r = call(method, path, body);
      EXPECT_EQ(r.status, 503) << r.body.dump();
      EXPECT_EQ(r.body.value("code", ""), "database_busy") << r.body.dump();
    }
    // Releases the lock and leaves no change behind, so the value checked next can only have come
    // from a request.
    writer.exec("ROLLBACK");
  }
  EXPECT_EQ(job_row("a").value("notes", ""), "before");
  EXPECT_EQ(call("PUT", "/api/jobs/a/notes", R"({"notes": "after"})").status, 200);
  EXPECT_EQ(call("DELETE", "/api/jobs/a").status, 200);
  EXPECT_TRUE(job_row("a").is_null());
}

TEST_F(JobManageRoutes, DeleteListsTheFilesTheDiskWouldNotRemove) {
  const fs::path folder = ta_.base_dir() / "prepared";
  app().settings.set("presets", Json::array({Json{{"name", "Shiny"}, {"folder", folder.string()}}}));
  serve();
  int n = 0;
  // A read-only disk and an input/output error stop a file from being removed. A full disk does
  // not, as removing needs no new space, so ENOSPC is the case where the file has to be gone.
  for (int error : {EROFS, EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    const std::string id = "j" + std::to_string(++n);
    const fs::path pdf = folder / (id + ".pdf");
    write_file(pdf, "data");
    insert_job({{"id", id}, {"output_path", pdf.string()}});
    ta_.faults().fail_writes_under(folder, error);
    const Reply r = call("DELETE", "/api/jobs/" + id);
    // The fault ends before anything is checked, so the checks see the real disk and an assertion
    // that leaves the test early does not leave it switched on.
    ta_.faults().stop_failing();
    ASSERT_EQ(r.status, 200) << r.body.dump();
    // The row is gone in all three cases: a file that stays is reported in the reply and does not
    // bring the job back.
    EXPECT_TRUE(job_row(id).is_null());
    const Json stays = error == ENOSPC ? Json::array() : Json::array({pdf.string()});
    EXPECT_EQ(r.body["failed"], stays) << r.body.dump();
    EXPECT_EQ(fs::exists(pdf), error != ENOSPC);
  }
}

TEST_F(JobManageRoutes, BulkDeleteSkipsAdoptedRowsAndWorksInChunks) {
  std::vector<std::string> ids;
  {
    auto conn = db::get_db(app());
    core::Transaction tx(conn);
    for (int i = 0; i < 1200; ++i) {
      ids.push_back("j" + std::to_string(i));
      // Every hundredth job is an adopted one, from 0 to 1100, which makes 12 of the 1200.
      conn.execute("INSERT INTO jobs (id, timestamp, filename, status, adopted) VALUES (?, '2026-01-01', 'x', 'ok', ?)",
                   {ids.back(), i % 100 == 0 ? 1 : 0});
    }
    tx.commit();
  }
  serve();
  EXPECT_EQ(call("POST", "/api/jobs/bulk-delete", "{}").status, 400);
  // A missing list and an empty one are both refused, so a request can never mean "all jobs" by
  // accident.
  EXPECT_EQ(call("POST", "/api/jobs/bulk-delete", R"({"ids": []})").body["error"], t("err_no_job_ids_provided"));
  // Ids of no job: nothing was deleted, and the reply says which were not found.
  Reply none = call("POST", "/api/jobs/bulk-delete", R"({"ids": ["x", "y"]})");
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(none.body["code"], "job_not_found");
  EXPECT_EQ(none.body["ids"], Json::array({"x", "y"}));
  // An id given twice must not be counted twice, and one unknown id among known ones is reported
  // without stopping the rest; a request with none but unknown ids gets the 404 above.
  ids.push_back("j5");
  ids.push_back("ghost");
  Reply r = call("POST", "/api/jobs/bulk-delete", Json{{"ids", ids}});
  ASSERT_EQ(r.status, 200);
  // 1200 jobs less the 12 adopted ones, with the repeated j5 counted once. The adopted rows are
  // all that is left in the table.
  EXPECT_EQ(r.body["deleted"], 1188);
  EXPECT_EQ(r.body["skipped_adopted"], 12);
  EXPECT_EQ(r.body["not_found"], Json::array({"ghost"}));
  EXPECT_EQ(db::get_db(app()).scalar("SELECT COUNT(*) FROM jobs").value(), 12);
}

// ---------------------------------------------------------------- removal and clean-up

TEST_F(JobManageRoutes, RemoveSendsFilesToTheRecycleBinAndKeepsTheRow) {
  const fs::path out = ta_.base_dir() / "out";
  write_file(out / "Card__tmj1.isi", "ripped");
  write_file(ta_.base_dir() / "prepared" / "Card__tmj1.pdf", "pdf");
  app().settings.set("isi_output_folder", out.string());
  app().settings.set("presets", Json::array({Json{{"name", "Shiny"}, {"folder", (ta_.base_dir() / "prepared").string()}}}));
  // A recent job whose record is still at "parsed" counts as in the pipeline. One of its recorded
  // pages, gone.isi, is not on the disk.
  insert_job({{"id", "j1"}, {"timestamp", local_ago(10)}, {"status", "sent"},
              {"isi_path", (out / "Card__tmj1.isi").string()}, {"split_isi_paths", Json::array({(out / "gone.isi").string()}).dump()},
              {"output_path", (ta_.base_dir() / "prepared" / "Card__tmj1.pdf").string()}, {"original_path", "/art/Card.pdf"}});
  insert_artifact({{"job_id", "j1"}, {"role", "isi"}, {"page_num", 1}, {"status", "parsed"}});
  serve();

  // The preview counts files that are there: Card__tmj1.isi counts and the recorded gone.isi does
  // not, so the answer is 1.
  Reply preview = call("GET", "/api/jobs/j1/remove-preview");
  ASSERT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body, (Json{{"isi_count", 1}, {"pdf_removed_too", false}}));

  // Without force a job still in the pipeline is left alone, and the reply says which state it is
  // in. An empty body is accepted and means no force.
  Reply busy = call("POST", "/api/jobs/j1/remove", "");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body["state"], "parsed");
  EXPECT_EQ(busy.body["error"], t("err_job_still_in_pipeline"));

  // Force is given as 1 and not as true, and counts as set. The missing page is neither counted as
  // removed nor listed as failed.
  Reply r = call("POST", "/api/jobs/j1/remove", R"({"force": 1})");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body, (Json{{"ok", true}, {"isi_removed", 1}, {"pdf_removed", false}, {"failed", Json::array()}}));
  EXPECT_TRUE(fs::exists(trashed("Card__tmj1.isi")));
  EXPECT_TRUE(fs::exists(trashed("Card__tmj1.pdf")));
  const Json row = job_row("j1");
  EXPECT_FALSE(row["removed_at"].get<std::string>().empty());
  // The columns that lead to the job's own files are emptied, including those that never held a
  // path. The path of the customer's original is kept, since that file is not thrown away.
  for (const char* col : {"isi_path", "split_isi_paths", "output_path", "split_output_paths", "source_path", "rip_snapshot_paths"})
    EXPECT_EQ(row[col], "") << col;
  EXPECT_EQ(row["original_path"], "/art/Card.pdf");

  EXPECT_EQ(call("GET", "/api/jobs/j1/remove-preview").status, 404);
  // Removing a second time is no error: it finds nothing left to do and says so, while the preview
  // of a removed job is a 404.
  EXPECT_EQ(call("POST", "/api/jobs/j1/remove", "{}").body,
            (Json{{"ok", true}, {"isi_removed", 0}, {"pdf_removed", false}, {"failed", Json::array()}}));
  EXPECT_EQ(call("POST", "/api/jobs/nope/remove", "{}").status, 404);
}

TEST_F(JobManageRoutes, RemoveReportsFilesTheRecycleBinRefusesAndAFailedUpdate) {
  const fs::path out = ta_.base_dir() / "out";
  write_file(out / "Card__tmj1.isi", "data");
  insert_job({{"id", "j1"}, {"isi_path", (out / "Card__tmj1.isi").string()}});
  insert_job({{"id", "j2"}, {"isi_path", (out / "Card__tmj1.isi").string()}});
  app().settings.set("isi_output_folder", out.string());
  serve();
  break_writes("jobs", "UPDATE");
  // The removal has to be recorded before files are moved. With updates refused, the row carries
  // no stamp and the file is still in its place.
  Reply failed = call("POST", "/api/jobs/j2/remove", "{}");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body["error"], t("err_job_removal_not_recorded"));
  EXPECT_TRUE(job_row("j2")["removed_at"].is_null());
  EXPECT_TRUE(fs::exists(out / "Card__tmj1.isi")) << "a removal not recorded moves no file";
  db::get_db(app()).exec("DROP TRIGGER fail_UPDATE");

  // The bin's disk refuses the move (full): the file stays where it was, named as one that stays.
  insert_job({{"id", "j3"}, {"isi_path", (out / "Card__tmj3.isi").string()}});
  write_file(out / "Card__tmj3.isi", "data");
  // The fault covers the bin alone. The output folder works normally, so what fails is the arrival
  // of the file and not its departure.
  ta_.faults().fail_writes_under(trash_home_.path(), ENOSPC);
  Reply full = call("POST", "/api/jobs/j3/remove", "{}");
  ta_.faults().stop_failing();
  ASSERT_EQ(full.status, 200) << full.body.dump();
  EXPECT_EQ(full.body["isi_removed"], 0);
  EXPECT_EQ(full.body["failed"], Json::array({(out / "Card__tmj3.isi").string()}));
  // The content is compared too, as a move that broke off halfway could leave an empty or
  // shortened file.
  EXPECT_EQ(test::read_file(out / "Card__tmj3.isi"), "data");
  EXPECT_FALSE(fs::exists(trashed("Card__tmj3.isi")));

  write_file(out / "Card__tmj1.isi", "data");
  const fs::path no_trash = ta_.base_dir() / "no-trash";
  // A plain file stands where the data folder should be, so no trash folder can be created below
  // it. This needs no injected fault.
  write_file(no_trash, "a file where the trash folder would go");
  setenv("XDG_DATA_HOME", no_trash.c_str(), 1);
  Reply r = call("POST", "/api/jobs/j1/remove", "{}");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body["isi_removed"], 0);
  EXPECT_EQ(r.body["failed"], Json::array({(out / "Card__tmj1.isi").string()}));
  EXPECT_TRUE(fs::exists(out / "Card__tmj1.isi"));
  // The job counts as removed even though its file stayed; the failed list is what tells the user
  // about the file.
  EXPECT_FALSE(job_row("j1")["removed_at"].is_null());
}

TEST_F(JobManageRoutes, FilesCleanUpDryRunThenRealRun) {
  const fs::path out = ta_.base_dir() / "out";
  const fs::path art = ta_.base_dir() / "art";
  write_file(out / "A__tma.isi", std::string(100, 'a'));
  write_file(out / "B__tmb.isi", std::string(50, 'b'));
  write_file(art / "B__tmb.pdf", std::string(70, 'p'));
  // Puts the prepared PDF of job b in an art folder, which the clean-up must leave alone.
  app().settings.set("art_folders", Json::array({art.string()}));
  app().settings.set("isi_output_folder", out.string());
  insert_job({{"id", "a"}, {"timestamp", local_ago(90000)}, {"isi_path", (out / "A__tma.isi").string()}});
  insert_job({{"id", "b"}, {"timestamp", local_ago(90000)}, {"isi_path", (out / "B__tmb.isi").string()},
              {"output_path", (art / "B__tmb.pdf").string()}});
  insert_job({{"id", "busy"}, {"timestamp", local_ago(10)}, {"status", "sent"}});
  insert_artifact({{"job_id", "busy"}, {"role", "isi"}, {"page_num", 1}, {"status", "parsed"}});
  // A job that was removed earlier; it is passed over and shows up in none of the lists checked
  // below.
  insert_job({{"id", "old"}, {"removed_at", "2026-01-01 00:00:00"}});
  serve();

  for (const char* bad : {"{}", R"({"job_ids": []})", R"({"job_ids": "a"})", R"({"job_ids": [1]})", R"({"job_ids": [""]})"})
    EXPECT_EQ(call("POST", "/api/jobs/files-delete", bad).status, 400) << bad;
  // One unknown id refuses the whole request, known ids included, and the reply names the unknown
  // one. The bulk deletion above goes on with the rest instead.
  Reply unknown = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["a", "nope"]})");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["code"], "job_not_found");
  EXPECT_EQ(unknown.body["ids"], Json::array({"nope"}));

  // Job a is named twice but counted once, so 100 + 50 = 150. The 70 bytes of the PDF in the art
  // folder are left out, because the real run would not free them either.
  Reply dry = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["a", "b", "a", "busy", "old"], "dry_run": true})");
  ASSERT_EQ(dry.status, 200) << dry.body.dump();
  EXPECT_EQ(dry.body["sizes"], (Json{{"a", 100}, {"b", 50}}));
  EXPECT_EQ(dry.body["freed_bytes"], 150);
  EXPECT_EQ(dry.body["skipped"], Json::array({"busy"}));
  EXPECT_TRUE(fs::exists(out / "A__tma.isi"));

  Reply real = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["a", "b", "busy", "old"]})");
  ASSERT_EQ(real.status, 200) << real.body.dump();
  EXPECT_EQ(real.body["deleted"], Json::array({"a", "b"}));
  EXPECT_EQ(real.body["freed_bytes"], 150);
  EXPECT_EQ(real.body["failed"], Json::array());
  EXPECT_TRUE(fs::exists(art / "B__tmb.pdf")) << "files in a pinned art folder are never touched";
  EXPECT_FALSE(fs::exists(out / "A__tma.isi"));
  EXPECT_EQ(job_row("a")["isi_path"], "");
  // One run gives its jobs the same stamp, so they can be recognised as cleaned up together.
  EXPECT_EQ(job_row("a")["files_deleted_at"], job_row("b")["files_deleted_at"]);
  EXPECT_TRUE(job_row("busy")["files_deleted_at"].is_null());

  // Asking again frees nothing and lists the job as already done, so a repeated request does no
  // harm.
  Reply again = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["a"]})");
  EXPECT_EQ(again.body["deleted"], Json::array());
  EXPECT_EQ(again.body["already_deleted"], Json::array({"a"}));
  EXPECT_EQ(again.body["freed_bytes"], 0);
}

// A printer folder that cannot be read (a share that errors) while the job's files are deleted:
// its copy of the ripped file is named as one that stays, never taken for one already gone.
TEST_F(JobManageRoutes, APrinterCopyThatCannotBeLookedAtIsNamedAsStaying) {
  const fs::path out = ta_.base_dir() / "out";
  const fs::path printer = ta_.base_dir() / "printer";
  app().settings.set("isi_output_folder", out.string());
  app().settings.set("media_printer_folders", Json{{"Mugs", printer.string()}});
  // One job for each of the two routes that take files away, as both have to treat an unreadable
  // printer folder alike.
  for (const char* id : {"del", "rem"}) {
    const std::string name = std::string("Card__tm") + id + ".isi";
    write_file(out / name, "data");
    // The printer's copy has the category in front of its name, so it is not called the same as
    // the output file; its exact path is in the record.
    write_file(printer / ("Mugs" + name), "copy");
    insert_job({{"id", id}, {"timestamp", local_ago(90000)}, {"category", "Mugs"}, {"isi_path", (out / name).string()}});
    insert_artifact({{"job_id", id}, {"role", "hmi_copy"}, {"page_num", 1}, {"status", "copied"},
                     {"actual_path", (printer / ("Mugs" + name)).string()}});
  }
  serve();
  // With this fault, asking whether the copy exists gives an error and not a "no". The two must
  // not be mixed up, or the user would be told that nothing was left behind.
  ta_.faults().fail_reads_under(printer, EIO);
  Reply deleted = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["del"]})");
  Reply removed = call("POST", "/api/jobs/rem/remove", "{}");
  ta_.faults().stop_failing();
  ASSERT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_EQ(deleted.body["failed"], Json::array({(printer / "MugsCard__tmdel.isi").string()}));
  ASSERT_EQ(removed.status, 200) << removed.body.dump();
  EXPECT_EQ(removed.body["failed"], Json::array({(printer / "MugsCard__tmrem.isi").string()}));
  for (const char* id : {"del", "rem"}) {
    const std::string name = std::string("Card__tm") + id + ".isi";
    EXPECT_EQ(test::read_file(printer / ("Mugs" + name)), "copy") << name;
    EXPECT_FALSE(fs::exists(trashed("Mugs" + name))) << name;
    // Trouble in the printer's folder does not hold up the rest: the job's other file is still
    // thrown away.
    EXPECT_TRUE(fs::exists(trashed(name))) << "the RIP's output, readable, went to the bin: " << name;
  }
}

TEST_F(JobManageRoutes, LibraryFilesOfYoungJobsGoWithALaterSweepAndTheDryRunSaysWhatTheRunFrees) {
  auto lock = app().service<db::LibraryLock>();
  const fs::path art = ta_.base_dir() / "_temp";
  write_file(art / "old.pdf", std::string(300, 'o'));
  write_file(art / "young.pdf", std::string(200, 'y'));
  const std::string old_copy = db::library_put(app(), (art / "old.pdf").string(), "Old.pdf");
  {  // let the first copy age past the store grace at once
    // With a grace of 0 the copy just stored no longer counts as recent. The call is made with the
    // lock's mutex held.
    lock->set_grace_s(0);
    std::lock_guard lk(lock->mu);
    lock->handed_out_lately("");
  }
  // The normal grace has to be back before the second file is stored, or that copy would count as
  // old as well.
  lock->set_grace_s(db::LIBRARY_STORE_GRACE_S);
  const std::string young_copy = db::library_put(app(), (art / "young.pdf").string(), "Young.pdf");
  // The folders are kept rather than the files, since each copy's own folder has to disappear
  // along with it.
  const fs::path old_dir = fs::path(old_copy).parent_path(), young_dir = fs::path(young_copy).parent_path();
  insert_job({{"id", "old"}, {"timestamp", local_ago(90000)}, {"source_path", old_copy}});
  insert_job({{"id", "young"}, {"timestamp", local_ago(90000)}, {"source_path", young_copy}});
  serve();

  Reply dry = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["old", "young"], "dry_run": true})");
  ASSERT_EQ(dry.status, 200) << dry.body.dump();
  // The young copy has 200 bytes but is shown as 0, because the real run will leave it for now.
  // The dry run states what will be freed and not what the files measure.
  EXPECT_EQ(dry.body["sizes"], (Json{{"old", 300}, {"young", 0}}));
  Reply real = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["old", "young"]})");
  ASSERT_EQ(real.status, 200) << real.body.dump();
  EXPECT_EQ(real.body["freed_bytes"], dry.body["freed_bytes"]);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(young_dir)) << "a file stored moments ago waits for its record";

  // The periodic work takes it up once the grace is over.
  lock->set_grace_s(0);
  jobs::start_report_timer(app(), 0.05);
  // The sweep runs in the background every 0.05 seconds, so the result is waited for and not
  // checked once.
  EXPECT_TRUE(test::eventually([&] { return !fs::exists(young_dir); }));
}

TEST_F(JobManageRoutes, FilesCleanUpStopsAtAFailedStampAndCollectsNothing) {
  const fs::path out = ta_.base_dir() / "out";
  write_file(out / "A__tma.isi", "data");
  app().settings.set("isi_output_folder", out.string());
  insert_job({{"id", "a"}, {"isi_path", (out / "A__tma.isi").string()}});
  serve();
  break_writes("jobs", "UPDATE");
  Reply r = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["a"]})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body["error"], t("err_job_removal_not_recorded"));
  // The path is still recorded and the file is still there, so the same request can be sent again
  // once the database takes changes.
  EXPECT_EQ(job_row("a")["isi_path"], (out / "A__tma.isi").string());
  EXPECT_TRUE(fs::exists(out / "A__tma.isi")) << "a clean-up not recorded moves no file";
}

// ---------------------------------------------------------------- opening and downloading

TEST_F(JobManageRoutes, DownloadAndOpenChooseFromRecordedPathsOnly) {
  const fs::path dir = ta_.base_dir() / "files";
  write_file(dir / "src.pdf", "source");
  write_file(dir / "p1.isi", "page one");
  write_file(dir / "p2.isi", "page two");
  app().settings.set("isi_output_folder", dir.string());
  // The job is set up so that fields fail in different ways: two good pages, a list that is no
  // JSON, an isi_path that leads to a folder, and no original path at all.
  insert_job({{"id", "j"}, {"source_path", (dir / "src.pdf").string()}, {"output_path", (dir / "src.pdf").string()},
              {"split_isi_paths", Json::array({(dir / "p1.isi").string(), (dir / "p2.isi").string()}).dump()},
              {"split_output_paths", "not json"}, {"isi_path", dir.string()}});
  serve();
  struct Case {
    const char* query;
    int status;
    // For a 200 this is the content of the file, otherwise the key of the expected message. The
    // index counts from 0, so " 1 " gives the second page and 2 is the first one out of range.
    const char* key_or_body;
  } cases[] = {
      {"field=source_path", 200, "source"},
      {"field=split_isi&index=%201%20", 200, "page two"},
      {"field=split_isi", 400, "err_index_required_for_split_fields"},
      {"field=split_isi&index=", 400, "err_index_must_be_integer"},
      {"field=split_isi&index=abc", 400, "err_index_must_be_integer"},
      {"field=split_isi&index=-1", 400, "err_invalid_index_have_files"},
      {"field=split_isi&index=2", 400, "err_invalid_index_have_files"},
      {"field=split_output&index=0", 500, "err_invalid_split_paths_data"},
      {"field=rip_snapshot&index=0", 404, "err_no_split_paths_recorded"},
      {"field=output_path", 400, "err_invalid_field"},
      {"field=id", 400, "err_invalid_field"},
      {"field=original_path", 404, "err_no_file_path_recorded"},
      {"field=isi_path", 404, "err_file_no_longer_exists_at"},
  };
  for (const auto& c : cases) {
    int status = 0;
    const std::string body = get_raw(std::string("/api/jobs/j/download-file?") + c.query, &status);
    EXPECT_EQ(status, c.status) << c.query;
    if (c.status == 200) {
      EXPECT_EQ(body, c.key_or_body);
    } else {
      const std::string err = Json::parse(body)["error"];
      const std::string key_text = t(c.key_or_body);
      // Some messages have placeholders that are filled in with numbers or paths. The comparison
      // stops at the first brace of the translation; a text without one is compared as a whole.
      EXPECT_EQ(err.rfind(key_text.substr(0, key_text.find('{')), 0), 0u) << c.query << ": " << err;
    }
  }
  EXPECT_EQ(Json::parse(get_raw("/api/jobs/j/download-file?field=split_isi&index=2"))["error"],
            "Page 2 does not exist; the job has 2 files.");
  auto res = ta_.client()->Get("/api/jobs/j/download-file?field=source_path");
  // The download gets the plain file name, without the folders it lies in.
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"src.pdf\"");

  Reply idx = call("POST", "/api/jobs/j/open-file", R"({"field": "split_isi", "index": "1"})");
  EXPECT_EQ(idx.status, 400);
  EXPECT_EQ(idx.body["error"], "Page 1 does not exist; the job has 2 files.");
  EXPECT_EQ(call("POST", "/api/jobs/nope/open-source", "").status, 404);
  EXPECT_EQ(call("POST", "/api/jobs/nope/open-file", R"({"field": "split_isi"})").body["error"],
            t("err_no_split_paths_recorded"));
}

// A recorded file the disk cannot look at is no longer there: no file manager is asked to show it,
// whichever route names it.
TEST_F(JobManageRoutes, AFileTheDiskCannotLookAtIsNotShown) {
  const fs::path dir = ta_.base_dir() / "files";
  write_file(dir / "src.pdf", "source");
  insert_job({{"id", "j"}, {"source_path", (dir / "src.pdf").string()}});
  serve();
  // The file is on the disk, but asking for it gives an error, which both routes have to answer
  // like a file that is gone.
  ta_.faults().fail_reads_under(dir, EIO);
  struct Case {
    const char* route;
    const char* body;
  } cases[] = {{"/api/jobs/j/open-source", ""}, {"/api/jobs/j/open-file", R"({"field": "source_path"})"}};
  for (const auto& c : cases) {
    const Reply r = call("POST", c.route, c.body);
    EXPECT_EQ(r.status, 404) << c.route;
    EXPECT_EQ(r.body["error"], t("err_file_no_longer_exists")) << c.route;
  }
}

// A recorded file that is there but cannot be read (this user may not read it, a folder stands in
// its place) downloads as a JSON error naming the read's reason, never its path; the security
// headers of the reply stay.
TEST_F(JobManageRoutes, AFileThatCannotBeReadDownloadsAsAJsonErrorWithTheReason) {
  const fs::path dir = ta_.base_dir() / "files";
  write_file(dir / "src.pdf", "source");
  app().settings.set("isi_output_folder", dir.string());
  insert_job({{"id", "j"}, {"source_path", (dir / "src.pdf").string()}});
  serve();
  const struct {
    const char* name;
    // Switches on the fault for one case. It affects opening alone, so the file is still found and
    // the failure comes when it is read.
    std::function<void()> spoil;
    std::string reason;
  } cases[] = {
      {"no permission", [&] { ta_.faults().fail_opens_under(dir, EACCES); }, std::strerror(EACCES)},
      {"an input/output error", [&] { ta_.faults().fail_opens_under(dir, EIO); }, std::strerror(EIO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil();
    auto res = ta_.client()->Get("/api/jobs/j/download-file?field=source_path");
    ta_.faults().stop_failing();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // With false as the last argument a body that is no JSON gives a discarded value instead of an
    // exception, so the next check can fail and show the body.
    const Json body = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << res->body;
    EXPECT_EQ(body.value("code", ""), "file_unreadable") << res->body;
    EXPECT_EQ(body.value("reason", ""), c.reason) << res->body;
    // The message of a failed read could easily carry the path, so the whole body is searched for
    // the folder.
    EXPECT_EQ(res->body.find(dir.string()), std::string::npos) << res->body;
    // With this header a browser would save the error text as if it were the file asked for.
    EXPECT_FALSE(res->has_header("Content-Disposition"));
    EXPECT_TRUE(res->has_header("X-Content-Type-Options"));
  }
}

// A page beyond the job's files is refused with the count of its files as the reader's language
// counts: one file and several, in English and German.
TEST_F(JobManageRoutes, APageBeyondTheFilesCountsThemInTheReadersLanguage) {
  const fs::path dir = ta_.base_dir() / "files";
  write_file(dir / "p1.isi", "page one");
  write_file(dir / "p2.isi", "page two");
  // One job with a single page and one with two, since the word for "file" changes with the number
  // in both languages.
  insert_job({{"id", "one"}, {"split_isi_paths", Json::array({(dir / "p1.isi").string()}).dump()}});
  insert_job({{"id", "two"}, {"split_isi_paths", Json::array({(dir / "p1.isi").string(), (dir / "p2.isi").string()}).dump()}});
  serve();
  struct Case {
    const char* job;
    const char* lang;
    const char* error;
  } cases[] = {
      {"one", "en", "Page 3 does not exist; the job has 1 file."},
      {"two", "en", "Page 3 does not exist; the job has 2 files."},
      {"one", "de", "Seite 3 gibt es nicht; der Auftrag hat 1 Datei."},
      {"two", "de", "Seite 3 gibt es nicht; der Auftrag hat 2 Dateien."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.job) + " " + c.lang);
    // The language is chosen for each request by the cookie, so one running server answers both
    // readers.
    const httplib::Headers cookie = {{"Cookie", std::string("qv_lang=") + c.lang}};
    auto res = ta_.client()->Get("/api/jobs/" + std::string(c.job) + "/download-file?field=split_isi&index=3", cookie);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(Json::parse(res->body)["error"], c.error);
  }
}

}  // namespace
}  // namespace tollmark::jobs
