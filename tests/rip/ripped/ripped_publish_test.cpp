/*
 * Drives a ripped file from the output folder to the printer folder and checks that the files on
 * disk and the database records agree afterwards, also when a step fails halfway. RippedTest sets
 * up folders and settings; its tests call single steps, such as publish_to_printer for the placing
 * or settle_published_isi for handing the records over to a copy, or the whole road through
 * process_isi. The shared state is the jobs row and, per page, the job_artifacts records isi and
 * hmi_copy. Failures come from SQL triggers, a faulty file system or a held write lock, and
 * several tests lift them and try again.
 */
#include <cerrno>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/artifacts.hpp"
#include "db/schema.hpp"
#include "isi/isi_header.hpp"
#include "isi/printer_name.hpp"
#include "net/folder_probe.hpp"
#include "rip/ripped/isi_lookup.hpp"
#include "rip/ripped/isi_process.hpp"
#include "rip/ripped/page_claims.hpp"
#include "support/isi_writer.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  // Directory order is unspecified, so the list is sorted before it is compared. A folder that
  // cannot be opened gives an empty list, which means an empty result does not show that the
  // folder exists.
  std::sort(out.begin(), out.end());
  return out;
}

// Treats the given folder as a network folder for the test's lifetime (copies, never moves).
class TreatRemote {
 public:
  explicit TreatRemote(const std::string& prefix) { setenv("QUARVEL_TREAT_REMOTE", prefix.c_str(), 1); }
  // Runs also when an ASSERT leaves the test early, so the setting does not reach the next test.
  // It clears the variable instead of restoring an earlier value, so two of these must not
  // overlap.
  ~TreatRemote() { unsetenv("QUARVEL_TREAT_REMOTE"); }
};

class RippedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db::init_db(app());
    // The folders share one base directory and so one volume, which lets a publish move the file
    // by rename; a test that needs copies adds TreatRemote.
    out_ = ta_.base_dir() / "rip_out";
    hmi_ = ta_.base_dir() / "hmi_mugs";
    scan_ = ta_.base_dir() / "scan";
    fs::create_directories(out_);
    fs::create_directories(hmi_);
    fs::create_directories(scan_);
    // Mugs alone has a printer folder; a job of another category, such as Plates, serves as the
    // one that cannot be published. With the template below, Cup at 360x720 becomes
    // Cup_360x720.isi.
    app().settings.set("media_printer_folders", Json{{"Mugs", hmi_.string()}});
    app().settings.set("isi_naming_template", "{base}_{res}.isi");
  }
  core::App& app() { return ta_.app(); }

  void add_job(const std::string& id, const std::string& category, int64_t split = 1,
               const std::string& split_outputs = "", const std::string& token = "") {
    auto conn = db::get_db(app());
    conn.execute(
        "INSERT INTO jobs (id, timestamp, filename, category, split_page_count, split_output_paths, rip_token, "
        "resolution) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, util::now_local(), "Cup.pdf", category, split, split_outputs, token, "360x720"});
  }
  fs::path write_rip(const std::string& name) {
    test::IsiSpec s;
    s.ink_ml = {{"Black", "1.5"}, {"Total", "1.5"}};
    s.max_drops = {{"Black", "1"}};
    const fs::path p = out_ / name;
    test::write_isi(p, s);
    return p;
  }
  // Needs a readable file still in its place, as the result is dereferenced unchecked. Tests take
  // it before a step that may move the source.
  Json header(const fs::path& p) { return isi::parse_isi_header(app().files(), p, app().settings)->to_json(); }
  // No value means the page has no record of that role yet, which is different from a record whose
  // status is pending or failed.
  std::optional<Json> artifact(const std::string& id, const std::string& role, int64_t page = 1) {
    auto conn = db::get_db(app());
    return conn.query_one("SELECT * FROM job_artifacts WHERE job_id = ? AND role = ? AND page_num = ?",
                          {id, role, page});
  }
  Json job(const std::string& id) { return *db::db_get_job(app(), id); }

  test::TestApp ta_;
  fs::path out_, hmi_, scan_;
};

// The blocks share one source file and run from refusals to copies to the move, which comes last
// because it takes the source away.
TEST_F(RippedTest, PublishIntoHealthyMissingAndUnreachableFolders) {
  add_job("j1", "Mugs");
  add_job("nocat", "");
  add_job("other", "Plates");
  const fs::path src = write_rip("Cup-1.isi");
  const Json isi = header(src);

  {
    SCOPED_TRACE("no part folder");
    // An empty category and a category without a folder in the settings end alike; the error's
    // folder is empty because there is none to name.
    for (const std::string id : {"nocat", "other"}) {
      const auto r = publish_to_printer(app(), "Cup-1.isi", src, id, isi, true);
      EXPECT_FALSE(r.published);
      EXPECT_EQ(r.error["code"], "no_folder");
      EXPECT_EQ(r.error["folder"], "");
      EXPECT_EQ(r.error["source"], src.string());
      EXPECT_FALSE(util::get_text(r.error, "message").empty());
    }
  }
  {
    SCOPED_TRACE("missing local folder");
    const fs::path gone = ta_.base_dir() / "gone";
    app().settings.set("media_printer_folders", Json{{"Mugs", gone.string()}});
    const auto r = publish_to_printer(app(), "Cup-1.isi", src, "j1", isi, true);
    EXPECT_EQ(r.error["code"], "folder_missing");
    EXPECT_EQ(r.error["folder"], gone.string());
    EXPECT_NE(util::get_text(r.error, "message").find(gone.string()), std::string::npos);
    // A missing folder is reported and not created, and the source stays put for a later try.
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(src));
  }
  {
    SCOPED_TRACE("unreachable network folder");
    TreatRemote remote(hmi_.string());
    app().settings.set("media_printer_folders", Json{{"Mugs", hmi_.string()}});
    // The probe is told of the failure directly, so no real share is needed. The folder itself
    // exists, which shows that publishing goes by what the probe remembers.
    app().service<net::FolderProbe>()->note_failure(hmi_.string(), "folder_unreachable", "share down");
    const auto r = publish_to_printer(app(), "Cup-1.isi", src, "j1", isi, true);
    EXPECT_EQ(r.error["code"], "folder_unreachable");
    EXPECT_TRUE(names_in(hmi_).empty());
    // Undone at the end of the block, so that the remembered failure does not reach the blocks
    // that publish into the same folder.
    app().service<net::FolderProbe>()->note_success(hmi_.string());
  }
  {
    SCOPED_TRACE("healthy folder: copies with the template name, never over an existing file");
    const auto a = publish_to_printer(app(), "Cup-1.isi", src, "j1", isi, false);
    ASSERT_TRUE(a.published);
    EXPECT_EQ(a.published->filename(), "Cup_360x720.isi");
    EXPECT_TRUE(fs::exists(src));  // move not allowed: copied
    // Recorded, as the watcher records it: a file a record names is never placed over.
    db::ArtifactUpdate copied;
    copied.status = "copied";
    copied.actual_path = a.published->string();
    db::db_update_artifact(app(), "j1", "hmi_copy", 1, copied);
    const auto b = publish_to_printer(app(), "Cup-1.isi", src, "j1", isi, false);
    ASSERT_TRUE(b.published);
    EXPECT_EQ(b.published->filename(), "Cup_360x720_2.isi");
    // Without a header record the file keeps its own name.
    const auto c = publish_to_printer(app(), "Cup-1.isi", src, "j1", Json::object(), false);
    ASSERT_TRUE(c.published);
    EXPECT_EQ(c.published->filename(), "Cup-1.isi");
  }
  {
    SCOPED_TRACE("same volume: moved, with its target noted first");
    const auto m = publish_to_printer(app(), "Cup-1.isi", src, "j1", isi, true);
    ASSERT_TRUE(m.published);
    EXPECT_FALSE(fs::exists(src));
    // Cup_360x720.isi and Cup_360x720_2.isi are there from the copies above, so the next free
    // number is 3.
    EXPECT_EQ(m.published->filename(), "Cup_360x720_3.isi");
    const auto a = artifact("j1", "isi");
    ASSERT_TRUE(a);
    // The note sits in the page's isi record, under moving_to, with the full target path; after a
    // stop between note and rename it tells where the file may have gone.
    EXPECT_EQ(Json::parse(util::get_text(*a, "meta_json"))["moving_to"], m.published->string());
  }
}

TEST_F(RippedTest, FailureRecordKeepsEarlierMeta) {
  add_job("j1", "Mugs");
  db::ArtifactUpdate u;
  u.meta = Json{{"publish_attempts", 3}};
  db::db_update_artifact(app(), "j1", "hmi_copy", 1, u);
  // The stored error text is code and message joined by a bar. The source is merged into the
  // record's meta beside publish_attempts, and a folder the error does not carry is stored as
  // empty text.
  record_hmi_copy_failure(app(), "j1", 1,
                          Json{{"code", "no_folder"}, {"message", "No folder."}, {"source", "/o/A.isi"}});
  const auto a = artifact("j1", "hmi_copy");
  ASSERT_TRUE(a);
  EXPECT_EQ((*a)["status"], "failed");
  EXPECT_EQ((*a)["error"], "no_folder|No folder.");
  const Json meta = Json::parse(util::get_text(*a, "meta_json"));
  EXPECT_EQ(meta["publish_attempts"], 3);
  EXPECT_EQ(meta["source"], "/o/A.isi");
  EXPECT_EQ(meta["folder"], "");
}

TEST_F(RippedTest, ProcessMatchesPublishesAndRecords) {
  add_job("j1", "Mugs", 1, "", "tmcup12345");
  const fs::path src = write_rip("Cup__tmcup12345-1.isi");
  // Taken before processing, since the file leaves this path; it must equal the recorded digest,
  // as a move changes no bytes.
  const std::string digest = isi_sha256(app().files(), src);
  IsiTickContext tick;
  const auto r = process_isi(app(), tick, src.filename().string(), src);
  EXPECT_EQ(r.outcome, IsiProcessOutcome::Handled);
  // Same volume: the file was moved into the printer folder and is read there.
  EXPECT_FALSE(fs::exists(src));
  ASSERT_EQ(names_in(hmi_), std::vector<std::string>{"Cup_360x720.isi"});
  const auto isi = artifact("j1", "isi");
  ASSERT_TRUE(isi);
  EXPECT_EQ((*isi)["status"], "parsed");
  EXPECT_EQ((*isi)["actual_path"], (hmi_ / "Cup_360x720.isi").string());
  EXPECT_EQ((*isi)["content_sha256"], digest);
  EXPECT_EQ((*artifact("j1", "hmi_copy"))["status"], "copied");
  EXPECT_EQ(job("j1")["isi_parsed"], 1);
}

TEST_F(RippedTest, FailedCopyParsesInPlaceAndUnmatchedFileQueues) {
  add_job("j1", "Plates", 1, "", "tmcup12345");  // no printer folder for Plates
  const fs::path src = write_rip("Cup__tmcup12345-1.isi");
  IsiTickContext tick;
  process_isi(app(), tick, src.filename().string(), src);
  EXPECT_TRUE(fs::exists(src));
  // A failed publish does not hold back the reading: the page is parsed from the file in the
  // output folder, and the failure is kept in the hmi_copy record.
  EXPECT_EQ((*artifact("j1", "isi"))["status"], "parsed");
  EXPECT_EQ((*artifact("j1", "isi"))["content_sha256"], isi_sha256(app().files(), src));
  EXPECT_EQ((*artifact("j1", "hmi_copy"))["status"], "failed");

  const fs::path lone = write_rip("Nobody-1.isi");
  const auto q = process_isi(app(), tick, "Nobody-1.isi", lone);
  EXPECT_EQ(q.outcome, IsiProcessOutcome::Unmatched);
  // An unmatched file comes back with what a later try needs: a count of 0 attempts and the header
  // already read. Its name has no token, so it went through name matching, which leaves the tick's
  // fallback_rows filled.
  ASSERT_TRUE(q.retry);
  EXPECT_EQ(q.retry->attempts, 0);
  EXPECT_EQ(q.retry->parsed_isi["resolution"], "360x720");
  EXPECT_TRUE(tick.fallback_rows);

  test::write_file(out_ / "Broken-1.isi", "not a ripped file");
  EXPECT_EQ(process_isi(app(), tick, "Broken-1.isi", out_ / "Broken-1.isi").outcome,
            IsiProcessOutcome::HeaderUnreadable);
}

TEST_F(RippedTest, ErrorLeavesTheFileToBeTriedAgain) {
  TreatRemote remote(hmi_.string());  // copied: the file stays in the output folder
  add_job("j1", "Mugs", 1, "", "tmcup12345");
  const fs::path src = write_rip("Cup__tmcup12345-1.isi");
  {
    auto conn = db::get_db(app());
    // The trigger lets the isi record be created and stops its change to parsed, which comes after
    // the copy is placed. RAISE(ABORT) makes that statement fail, and process_isi passes the error
    // on.
    conn.exec("CREATE TRIGGER no_parse BEFORE UPDATE OF status ON job_artifacts WHEN NEW.status = 'parsed' "
              "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }
  IsiTickContext tick;
  EXPECT_THROW(process_isi(app(), tick, src.filename().string(), src), std::exception);
  ASSERT_TRUE(artifact("j1", "isi"));
  // Pending, not parsed: the record shows unfinished work, so the file is open to another try.
  EXPECT_EQ((*artifact("j1", "isi"))["status"], "pending");
  EXPECT_TRUE(fs::exists(src));
  {
    auto conn = db::get_db(app());
    conn.exec("DROP TRIGGER no_parse");
  }
  // Tried again: recorded, and the copy placed the first time is used, not placed a second time.
  EXPECT_EQ(process_isi(app(), tick, src.filename().string(), src).outcome, IsiProcessOutcome::Handled);
  EXPECT_EQ((*artifact("j1", "isi"))["status"], "parsed");
  EXPECT_EQ(names_in(hmi_), std::vector<std::string>{"Cup_360x720.isi"});
}

// A move into the printer folder is noted before it is made. When the database refuses the note
// (its disk is full), the file stays in the output folder, where its records say it is, and is moved on a
// later try.
TEST_F(RippedTest, AMoveWhoseNoteTheDatabaseRefusesLeavesTheFileWhereItIs) {
  add_job("j1", "Mugs", 1, "", "tmcup12345");
  const fs::path src = write_rip("Cup__tmcup12345-1.isi");
  {
    auto conn = db::get_db(app());
    // The note may be written by creating the record or by changing it, so both statements are
    // blocked. LIKE looks for the key in the stored JSON text.
    for (const char* when : {"INSERT", "UPDATE"})
      conn.exec(std::string("CREATE TRIGGER no_note_") + when + " BEFORE " + when +
                " ON job_artifacts WHEN NEW.meta_json LIKE '%moving_to%' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }
  IsiTickContext tick;
  EXPECT_THROW(process_isi(app(), tick, src.filename().string(), src), std::exception);
  EXPECT_TRUE(fs::exists(src));
  // This is what noting first buys: with the order reversed, the file would already be in the
  // printer folder while the records still named the old place.
  EXPECT_TRUE(names_in(hmi_).empty());
  EXPECT_EQ(job("j1")["isi_parsed"], 0);
  {
    auto conn = db::get_db(app());
    conn.exec("DROP TRIGGER no_note_INSERT; DROP TRIGGER no_note_UPDATE;");
  }
  EXPECT_EQ(process_isi(app(), tick, src.filename().string(), src).outcome, IsiProcessOutcome::Handled);
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(names_in(hmi_), std::vector<std::string>{"Cup_360x720.isi"});
  EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], (hmi_ / "Cup_360x720.isi").string());
  EXPECT_EQ(job("j1")["isi_parsed"], 1);
}

// The copy is placed but its record cannot be written (the program's disk full): the copy is
// taken back, so that the next try places the page once, not a second copy beside the first.
TEST_F(RippedTest, ACopyWhoseRecordFailedIsTakenBackAndPlacedOnceWhenTriedAgain) {
  TreatRemote remote(hmi_.string());  // copied: the file stays in the output folder
  add_job("j1", "Mugs", 1, "", "tmcup12345");
  const fs::path src = write_rip("Cup__tmcup12345-1.isi");
  {
    auto conn = db::get_db(app());
    // Blocks the copied status whether the record is new or changed. The trigger names contain
    // blanks, so they are quoted, and the DROP below must spell them the same way.
    for (const char* on : {"INSERT", "UPDATE OF status"})
      conn.exec(std::string("CREATE TRIGGER \"no_copy_record ") + on + "\" BEFORE " + on +
                " ON job_artifacts WHEN NEW.status = 'copied' BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  }
  IsiTickContext tick;
  EXPECT_THROW(process_isi(app(), tick, src.filename().string(), src), std::exception);
  // The error strikes after the placing, so the copy has to be removed before the error is passed
  // on; the next try then finds the plain name free and needs no _2.
  EXPECT_TRUE(names_in(hmi_).empty());
  EXPECT_TRUE(fs::exists(src));
  {
    auto conn = db::get_db(app());
    for (const char* on : {"INSERT", "UPDATE OF status"}) conn.exec(std::string("DROP TRIGGER \"no_copy_record ") + on + "\"");
  }
  EXPECT_EQ(process_isi(app(), tick, src.filename().string(), src).outcome, IsiProcessOutcome::Handled);
  EXPECT_EQ(names_in(hmi_), std::vector<std::string>{"Cup_360x720.isi"});
}

// A stop that ends the program after a copy is placed and before it is recorded: the next try of
// the ripped file records the copy placed before rather than placing a second one beside it (the
// printer would hold the page twice). A file of that name with other bytes is none of the page's.
TEST_F(RippedTest, ACopyAStopCutOffFromItsRecordIsKeptNotPlacedAgain) {
  TreatRemote remote(hmi_.string());  // copied: the file stays in the output folder
  struct Case {
    const char* what;
    const char* job;
    const char* token;
    bool other_bytes;
    std::vector<std::string> after;
  };
  // The names in after are in sorted order with the page's own copy last: a dot sorts before an
  // underscore, so Cup2_360x720.isi, the file with other bytes, precedes Cup2_360x720_2.isi. The
  // last check relies on this through back().
  const std::vector<Case> cases = {
      {"its copy", "j1", "tmcup11111", false, {"Cup1_360x720.isi"}},
      {"a file with other bytes at its name", "j2", "tmcup22222", true, {"Cup2_360x720.isi", "Cup2_360x720_2.isi"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    add_job(c.job, "Mugs", 1, "", c.token);
    // The digit of the job id sets the cases apart: j2 gives Cup2, and the filter on Cup2_ below
    // skips what the first case left in the shared printer folder.
    const std::string stem = std::string("Cup") + c.job[1];
    const fs::path src = write_rip(stem + "__" + c.token + "-1.isi");
    // The placing alone, as a stop right after it leaves it: no record of the copy.
    const auto placed = publish_to_printer(app(), src.filename().string(), src, c.job, header(src), true);
    ASSERT_TRUE(placed.published) << placed.error.dump();
    ASSERT_FALSE(artifact(c.job, "hmi_copy"));
    // Same name, other content: the bytes decide whether a file found at the target is the page's
    // copy, so this one must be left alone and the copy placed beside it.
    if (c.other_bytes) test::write_file(*placed.published, "other bytes");
    IsiTickContext tick;
    EXPECT_EQ(process_isi(app(), tick, src.filename().string(), src).outcome, IsiProcessOutcome::Handled);
    std::vector<std::string> here;
    for (const auto& n : names_in(hmi_))
      if (n.rfind(stem + "_", 0) == 0) here.push_back(n);
    EXPECT_EQ(here, c.after);
    const auto copy = artifact(c.job, "hmi_copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ((*copy)["status"], "copied");
    EXPECT_EQ((*copy)["actual_path"], (hmi_ / c.after.back()).string());
  }
}

TEST_F(RippedTest, ScanCodeOnePageJob) {
  add_job("j1", "Mugs");
  add_job("j2", "Mugs");
  add_job("other", "Plates");
  const fs::path src = write_rip("Cup-1.isi");
  generate_scan_code(app(), "j1", src, 1);  // off: nothing
  EXPECT_TRUE(names_in(scan_).empty());
  app().settings.set("scan_code_enabled", true);
  app().settings.set("scan_code_folder", scan_.string());
  // Maps the job's category to the part name used in the file name. Plates has no entry, so no
  // code is drawn for that job and its scan_code stays empty.
  app().settings.set("scan_code_part_map", Json{{"Mugs", "TUM20"}});
  generate_scan_code(app(), "other", src, 1);  // no part name
  EXPECT_TRUE(names_in(scan_).empty());
  EXPECT_EQ(job("other")["scan_code"], "");

  // A file already holding the next code's name is never replaced.
  test::write_file(scan_ / "TM00001-TUM20-1.isi", "operator's file");
  // The taken file name does not use up another code: the job still gets TM00001 and its file the
  // _2 ending, and j2 then follows with TM00002.
  generate_scan_code(app(), "j1", src, 1);
  EXPECT_EQ(job("j1")["scan_code"], "TM00001");
  EXPECT_EQ(test::read_text(scan_ / "TM00001-TUM20-1.isi"), "operator's file");
  EXPECT_EQ(names_in(scan_), (std::vector<std::string>{"TM00001-TUM20-1.isi", "TM00001-TUM20-1_2.isi"}));
  generate_scan_code(app(), "j2", src, 1);
  EXPECT_EQ(job("j2")["scan_code"], "TM00002");

  // An unusable folder draws no code.
  app().settings.set("scan_code_folder", (ta_.base_dir() / "gone").string());
  generate_scan_code(app(), "j1", src, 1);
  EXPECT_EQ(job("j1")["scan_code"], "TM00001");
}

TEST_F(RippedTest, ScanCodesOfASplitJob) {
  // Three pages but two split outputs, so page 3 has no file name to find. The doubled escapes
  // leave a Windows path in the JSON text, beside a path with forward slashes.
  add_job("s", "Mugs", 3, "[\"C:\\\\hot\\\\Cup_pg1.pdf\", \"/hot/Cup_pg2.pdf\"]");
  {
    auto conn = db::get_db(app());
    // A plain code, not yet a list. It becomes the first element once the split job's list is
    // made, and numbering goes on from it: 7 is taken, so page 2 gets TM00008 and page 3 TM00009.
    conn.execute("UPDATE jobs SET scan_code = 'TM00007' WHERE id = 's'");
  }
  app().settings.set("scan_code_enabled", true);
  app().settings.set("scan_code_folder", scan_.string());
  app().settings.set("scan_code_part_map", Json{{"Mugs", "MUG"}});
  // The page is read from the ripped name whatever its letter case: _PG2 gives page 2, whose split
  // output is Cup_pg2.pdf.
  generate_scan_code(app(), "s", write_rip("Cup_PG2-1.isi"), 3);
  // With the folder gone, page 3 still gets its entry and code in the list but no file is placed,
  // so the scan folder ends up with page 2's file alone.
  app().settings.set("scan_code_folder", (ta_.base_dir() / "gone").string());
  generate_scan_code(app(), "s", write_rip("Cup_pg3-1.isi"), 3);
  generate_scan_code(app(), "s", write_rip("Cup-1.isi"), 3);  // no page number: nothing
  const Json list = Json::parse(job("s")["scan_code"].get<std::string>());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], "TM00007");
  EXPECT_EQ(list[1], (Json{{"page", 2}, {"code", "TM00008"}, {"file", "Cup_pg2.pdf"}}));
  EXPECT_EQ(list[2], (Json{{"page", 3}, {"code", "TM00009"}, {"file", ""}}));
  EXPECT_EQ(names_in(scan_), std::vector<std::string>{"TM00008-MUG-1.isi"});
}

TEST_F(RippedTest, TwoPublishersRacingOnePageLandItOnce) {
  TreatRemote remote(hmi_.string());  // copies: both publishers would find the source
  add_job("j1", "Mugs");
  const fs::path src = write_rip("Cup-1.isi");
  // Read once before the threads start; they share src and isi by reference without changing them,
  // and each builds its own MatchedIsi.
  const Json isi = header(src);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { handle_matched_isi(app(), MatchedIsi{"Cup-1.isi", src, "j1", 1, 1, isi}); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(names_in(hmi_), std::vector<std::string>{"Cup_360x720.isi"});
  EXPECT_EQ((*artifact("j1", "isi"))["status"], "parsed");
  // The claim on the page must be gone once the handlers are done; one left behind would keep the
  // page closed to later tries.
  EXPECT_FALSE(app().service<PageClaims>()->is_claimed("j1", 1));
}

TEST_F(RippedTest, MoveModesAndSettling) {
  const fs::path src = write_rip("Cup-1.isi");
  // A rename needs an existing source and a local target folder on the same volume that is not the
  // source's own; the checks below break one condition at a time and get copy.
  EXPECT_EQ(isi_move_mode(app().files(), src.string(), hmi_.string()), "rename");
  EXPECT_EQ(isi_move_mode(app().files(), src.string(), out_.string()), "copy");  // already in that folder
  EXPECT_EQ(isi_move_mode(app().files(), "", hmi_.string()), "copy");
  EXPECT_EQ(isi_move_mode(app().files(), (out_ / "gone.isi").string(), hmi_.string()), "copy");
  {
    TreatRemote remote(hmi_.string());
    EXPECT_EQ(isi_move_mode(app().files(), src.string(), hmi_.string()), "copy");
  }

  add_job("j1", "Mugs");
  {
    auto conn = db::get_db(app());
    // The job row names the source in two columns, and in split_isi_paths it is the second entry,
    // so the check at the end shows that the matching entry is replaced and not simply the first.
    conn.execute("UPDATE jobs SET isi_path = ?, split_isi_paths = ? WHERE id = 'j1'",
                 {src.string(), util::py_dumps(Json::array({"/x/other.isi", src.string()}))});
  }
  db::ArtifactUpdate parsed;
  parsed.status = "parsed";
  parsed.actual_path = src.string();
  db::db_update_artifact(app(), "j1", "isi", 1, parsed);

  // A copy with other bytes keeps both files.
  test::write_file(hmi_ / "Bad.isi", "other bytes");
  // False means the records were not handed over: the copy's bytes differ, so deleting the source
  // would lose the page.
  EXPECT_FALSE(settle_published_isi(app(), "j1", 1, src, hmi_ / "Bad.isi"));
  EXPECT_TRUE(fs::exists(src));

  fs::copy_file(src, hmi_ / "Cup.isi");
  // The source's digest is passed in this time; the call above leaves it out. On success the isi
  // record, isi_path and the list entry all name the copy, and the source is gone.
  EXPECT_TRUE(settle_published_isi(app(), "j1", 1, src, hmi_ / "Cup.isi", isi_sha256(app().files(), src)));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], (hmi_ / "Cup.isi").string());
  EXPECT_EQ(job("j1")["isi_path"], (hmi_ / "Cup.isi").string());
  EXPECT_EQ(Json::parse(job("j1")["split_isi_paths"].get<std::string>())[1], (hmi_ / "Cup.isi").string());
}

// A verified copy whose source the disk will not remove: the records go back to the source, which
// is still there, and the move says it did not happen; a full disk still removes it.
TEST_F(RippedTest, ASourceTheDiskWillNotRemoveKeepsTheRecordsOnIt) {
  add_job("j1", "Mugs");
  int n = 0;
  for (int error : {EROFS, EIO, ENOSPC}) {
    SCOPED_TRACE(error);
    // A new number for each error, because files of earlier rounds stay behind. The job row and
    // the isi record are pointed at the new source for the same reason.
    const fs::path src = write_rip("Cup-" + std::to_string(++n) + ".isi");
    const fs::path dest = hmi_ / ("Cup" + std::to_string(n) + ".isi");
    fs::copy_file(src, dest);
    db::get_db(app()).execute("UPDATE jobs SET isi_path = ? WHERE id = 'j1'", {src.string()});
    db::ArtifactUpdate parsed;
    parsed.status = "parsed";
    parsed.actual_path = src.string();
    db::db_update_artifact(app(), "j1", "isi", 1, parsed);

    // Reads still work, so the copy can be verified and the failure falls on the delete. EROFS and
    // EIO leave the source in place, while under ENOSPC the delete goes through.
    ta_.faults().fail_writes_under(out_, error);
    const bool settled = settle_published_isi(app(), "j1", 1, src, dest, isi_sha256(app().files(), src));
    ta_.faults().stop_failing();
    const fs::path kept = error == ENOSPC ? dest : src;
    EXPECT_EQ(settled, error == ENOSPC);
    EXPECT_EQ(fs::exists(src), error != ENOSPC);
    // The verified copy stays in either outcome; what differs is which of the two files the
    // records name.
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], kept.string());
    EXPECT_EQ(job("j1")["isi_path"], kept.string());
  }
}

// Waits up to `seconds` for an inotify event of `mask` on `name`; true when it came.
bool wait_for_event(int fd, const std::string& name, uint32_t mask, double seconds) {
  // A steady clock, so a change of the system time cannot stretch or cut the wait. The poll below
  // returns after at most 100 ms without an event, so the deadline may be overrun by about that
  // much.
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The events are read in place as inotify_event, so the buffer must be aligned for that type.
  alignas(inotify_event) char buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // One read can return several events of different lengths. A failed read gives -1, which skips
    // this loop and leads to the next poll.
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      // An event on the watched folder itself has len 0 and carries no name. Otherwise the name is
      // padded with NULs, and the comparison stops at the first of them.
      if ((e->mask & mask) && e->len && name == e->name) return true;
      // The next event starts after the fixed header and the padded name: with a header of 16
      // bytes and a len of 16, the step is 32 bytes.
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return false;
}

TEST_F(RippedTest, SourceGoneBeforeItsDeleteKeepsTheRecordsOnTheCopy) {
  const fs::path src = write_rip("Cup-1.isi");
  const fs::path dest = hmi_ / "Cup.isi";
  fs::copy_file(src, dest);
  add_job("j1", "Mugs");
  db::get_db(app()).execute("UPDATE jobs SET isi_path = ? WHERE id = 'j1'", {src.string()});
  db::ArtifactUpdate parsed;
  parsed.status = "parsed";
  parsed.actual_path = src.string();
  db::db_update_artifact(app(), "j1", "isi", 1, parsed);

  // Another connection holds the write lock, so the move waits at its first record update, after it
  // has checked and hashed the source. The source goes away meanwhile (the operator deleted it).
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  // The close of a file opened for reading marks the end of the hashing. The watch is set after
  // copy_file, whose own reading of the source would give the same event, and before the mover
  // starts, or the event could be missed.
  ASSERT_GE(::inotify_add_watch(watch, out_.c_str(), IN_CLOSE_NOWRITE), 0);
  core::Connection holder = app().db.open();
  // BEGIN IMMEDIATE takes SQLite's write lock at once, before any write is made, so the mover can
  // read but has to wait at its first update.
  holder.exec("BEGIN IMMEDIATE");
  bool settled = false;
  std::thread mover([&] { settled = settle_published_isi(app(), "j1", 1, src, dest); });
  const bool hashed = wait_for_event(watch, src.filename().string(), IN_CLOSE_NOWRITE, 10.0);
  fs::remove(src);
  holder.exec("COMMIT");
  mover.join();
  ::close(watch);
  // Checked after the join: an ASSERT returns from the test, and destroying a thread that is still
  // joinable would end the program.
  ASSERT_TRUE(hashed);

  // The source being gone is what the move was to bring about, so it counts as settled. Going back
  // to the source, as after a refused delete, would leave the records naming a file that does not
  // exist.
  EXPECT_TRUE(settled);
  EXPECT_TRUE(fs::exists(dest));
  EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], dest.string());
  EXPECT_EQ(job("j1")["isi_path"], dest.string());
}

TEST_F(RippedTest, SecondFilesAndRewritesAreNotPublished) {
  TreatRemote remote(hmi_.string());  // copies, so the first file stays in the output folder
  add_job("j1", "Mugs", 1, "", "tmcup12345");
  const fs::path first = write_rip("Cup__tmcup12345-1.isi");
  IsiTickContext tick;
  process_isi(app(), tick, first.filename().string(), first);
  ASSERT_EQ((*artifact("j1", "isi"))["actual_path"], first.string());
  const auto published = names_in(hmi_);
  ASSERT_EQ(published.size(), 1u);

  {
    SCOPED_TRACE("same bytes under another name while the first is there: a duplicate");
    const fs::path dup = out_ / "Cup__tmcup12345-2.isi";
    fs::copy_file(first, dup);
    EXPECT_EQ(process_isi(app(), tick, dup.filename().string(), dup).outcome, IsiProcessOutcome::Handled);
    EXPECT_EQ(names_in(hmi_), published);
    EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], first.string());
    // Taken away so that the next block again starts with one ripped file for the page.
    fs::remove(dup);
  }
  {
    SCOPED_TRACE("other bytes for the same page: a re-rip");
    test::IsiSpec other;
    other.hdots = 16;
    const fs::path rerip = out_ / "Cup__tmcup12345-3.isi";
    test::write_isi(rerip, other);
    process_isi(app(), tick, rerip.filename().string(), rerip);
    EXPECT_EQ(names_in(hmi_), published);
    // The page belongs to its first rip: a later one with other bytes neither adds a printer copy
    // nor takes over the record.
    EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], first.string());
    fs::remove(rerip);
  }
  {
    SCOPED_TRACE("the job's own file rewritten with other bytes");
    const std::string digest = isi_sha256(app().files(), first);
    test::IsiSpec other;
    other.hdots = 24;
    test::write_isi(first, other);
    process_isi(app(), tick, first.filename().string(), first);
    EXPECT_EQ(names_in(hmi_), published);
    // The recorded digest still describes the bytes that were published, not what the path now
    // holds.
    EXPECT_EQ((*artifact("j1", "isi"))["content_sha256"], digest);
  }
  {
    SCOPED_TRACE("same bytes under a new name after the first is gone: the job follows it");
    const fs::path renamed = out_ / "Cup__tmcup12345-9.isi";
    const std::string digest = util::get_text(*artifact("j1", "isi"), "content_sha256");
    fs::remove(first);
    // The block before rewrote the first file, so the published bytes are now taken from the
    // printer copy; the check below makes sure they match the recorded digest.
    fs::copy_file(hmi_ / published[0], renamed);
    ASSERT_EQ(isi_sha256(app().files(), renamed), digest);
    process_isi(app(), tick, renamed.filename().string(), renamed);
    EXPECT_EQ((*artifact("j1", "isi"))["actual_path"], renamed.string());
    EXPECT_EQ(job("j1")["isi_path"], renamed.string());
    EXPECT_EQ(names_in(hmi_), published);
  }
}

// The operator renamed a job whose ripped file stays in the output folder beside its printer copy:
// the watcher meets the renamed file as new. While the printer folder or the file itself cannot be
// read, it is neither placed again nor taken for a failed copy (the copy in place is the job's);
// once they answer, the job follows the file and the one copy stays.
TEST_F(RippedTest, ARenamedRipMetWhileFilesCannotBeReadKeepsItsOneCopy) {
  TreatRemote remote(hmi_.string());  // copies, so the ripped file stays in the output folder
  const struct {
    const char* what;
    bool printer_folder;  // else the renamed file itself cannot be opened
  } cases[] = {{"the printer folder cannot be read", true}, {"the renamed file cannot be opened", false}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round has its own job, token and file number, because the first round's files and
    // records are still there in the second.
    const std::string id = "j" + std::to_string(++n), token = "tmcup1234" + std::to_string(n);
    add_job(id, "Mugs", 1, "", token);
    const fs::path first = write_rip("Cup" + std::to_string(n) + "__" + token + ".isi");
    IsiTickContext tick;
    process_isi(app(), tick, first.filename().string(), first);
    const auto copy = artifact(id, "hmi_copy");
    ASSERT_TRUE(copy && (*copy)["status"] == "copied");
    const auto published = names_in(hmi_);

    // What the rename does with a ripped file that is in the output folder.
    const fs::path renamed = out_ / ("Renamed" + std::to_string(n) + "__" + token + ".isi");
    fs::rename(first, renamed);
    {
      auto conn = db::get_db(app());
      conn.execute("UPDATE jobs SET isi_path = ? WHERE id = ?", {renamed.string(), id});
      // The records are brought along as well: the job row and the artifact records that named the
      // old path point at the new name before the watcher meets the file.
      conn.execute("UPDATE job_artifacts SET actual_path = ? WHERE job_id = ? AND actual_path = ?",
                   {renamed.string(), id, first.string()});
    }
    if (c.printer_folder)
      ta_.faults().fail_reads_under(hmi_, EACCES);
    else
      ta_.faults().fail_opens_under(out_, EIO);
    bool tried_again = false;  // the watcher tries a file again that threw or whose header it could not read
    try {
      // The failure may show in two ways, as an unreadable header or as an exception, depending on
      // which access it strikes. Both count, since either leaves the file to be tried again.
      tried_again = process_isi(app(), tick, renamed.filename().string(), renamed).outcome ==
                    IsiProcessOutcome::HeaderUnreadable;
    } catch (const std::exception&) {
      tried_again = true;
    }
    EXPECT_TRUE(tried_again) << "the file is tried again once it can be read";
    ta_.faults().stop_failing();
    EXPECT_EQ(names_in(hmi_), published);
    EXPECT_EQ((*artifact(id, "hmi_copy"))["status"], "copied") << "the copy in place is no failed copy";
    EXPECT_EQ((*artifact(id, "hmi_copy"))["actual_path"], (*copy)["actual_path"]);

    // The same file and tick once more, now with a disk that answers: the copy from before the
    // rename must be recognised, so the folder listing stays as it was.
    EXPECT_EQ(process_isi(app(), tick, renamed.filename().string(), renamed).outcome, IsiProcessOutcome::Handled);
    EXPECT_EQ(names_in(hmi_), published) << "placed once";
    EXPECT_EQ((*artifact(id, "hmi_copy"))["status"], "copied");
    EXPECT_EQ((*artifact(id, "isi"))["actual_path"], renamed.string());
  }
}

TEST_F(RippedTest, SplitJobPagesAccumulate) {
  add_job("s", "Mugs", 2, "", "tmsplit1234");
  IsiTickContext tick;
  // The _pg1 and _pg2 in the names choose the page, so each file fills its own artifact record,
  // while ink and paths gather in the one job row.
  for (const char* name : {"Cup__tmsplit1234_pg1-1.isi", "Cup__tmsplit1234_pg2-1.isi"}) {
    const fs::path p = write_rip(name);
    process_isi(app(), tick, name, p);
  }
  ASSERT_TRUE(artifact("s", "isi", 2));
  EXPECT_EQ((*artifact("s", "isi", 1))["status"], "parsed");
  EXPECT_EQ((*artifact("s", "isi", 2))["status"], "parsed");
  const Json j = job("s");
  EXPECT_EQ(j["isi_parsed"], 1);
  EXPECT_NEAR(j["ink_black_ml"].get<double>(), 3.0, 1e-9);  // 1.5 ml per page
  EXPECT_EQ(Json::parse(j["split_isi_paths"].get<std::string>()).size(), 2u);
  EXPECT_EQ(names_in(hmi_).size(), 2u);
}

TEST(RippedPageClaims, OnePageOneHolder) {
  test::TestApp ta;
  auto claims = ta.app().service<PageClaims>();
  // Page 0 is taken as page 1, so the checks on page 1 below meet this claim.
  auto a = claims->claim("j", 0);
  EXPECT_TRUE(claims->is_claimed("j", 1));
  EXPECT_FALSE(claims->try_claim("j", 1));
  EXPECT_TRUE(claims->try_claim("j", 2));  // another page is free
  a.release();
  EXPECT_TRUE(claims->try_claim("j", 1));
}

TEST(RippedPrinterName, Check) {
  struct C {
    const char* name;
    std::string text;
    bool ok;
  };
  // The limit counts code points, not bytes: 38 letters and two accented ones make 40 code points
  // in 42 bytes and pass. Letters and digits of other scripts are allowed, while bytes that are
  // not UTF-8 are refused.
  const std::vector<C> cases = {
      {"empty", "", false},
      {"plain", "Printer 2", true},
      {"letters of other scripts and numbers", "Дрюкер-β_٣.x", true},
      {"blank at an end", " Zond ", true},
      {"40 code points", std::string(38, 'a') + "éé", true},
      {"41", std::string(41, 'a'), false},
      {"slash", "a/b", false},
      {"hash", "a#b", false},
      {"tab", "a\tb", false},
      {"line break", "a\nb", false},
      {"broken UTF-8", "a\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isi::printer_name_ok(c.text), c.ok);
  }
}

}  // namespace
}  // namespace tollmark::rip
