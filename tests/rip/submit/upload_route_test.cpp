// POST /api/process through HTTP with real PDFs: the refusals, one-page and multi-page sends into a
// hot folder, the local fallback, failures after the reservation and the row completion retries.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "isi/rip_tokens.hpp"
#include "rip/submit/send_rows.hpp"
#include "rip/submit/upload_progress.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "web/history.hpp"
#include "web/form_upload.hpp"
#include "web/kept_reason.hpp"
#include "web/language_choice.hpp"
#include "web/languages.hpp"

using namespace tollmark;
namespace fs = std::filesystem;

namespace {

// With the error code overload, a folder that does not exist gives an empty list instead of an
// exception. A check for no temporary files therefore holds whether or not that folder was ever
// created. The names are sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The fields of a sent job's reply (the job row as the pages show it).
constexpr const char* kEntryKeys[] = {"id",          "filename",    "source_path",   "original_path",
                                      "output_path", "destination", "onyx_folder",   "preset_name",
                                      "category",    "resolution",  "pages",         "page_count",
                                      "any_optimized", "adjustment_mm", "width_in",  "height_in",
                                      "width_mm",    "height_mm",   "timestamp",     "rip_token",
                                      "rip_snapshot_paths"};

// Gives each test its own application, base folder, database and hot folder, so rows and files can
// be counted from zero. The tests then change settings, service hooks or injected faults and send
// real multipart requests, comparing three things afterwards: the reply, the job rows and the
// folders.
class UploadRoute : public ::testing::Test {
 protected:
  test::TestApp t;
  fs::path hot, printer;

  // The folders, the schema, the settings and the split options are all in place before the
  // application starts, so that the first request already finds them.
  void SetUp() override {
    hot = t.base_dir() / "rip" / "Mugs_998";
    printer = t.base_dir() / "printer" / "Mugs";
    fs::create_directories(hot);
    fs::create_directories(printer);
    db::init_db(app());
    // Each preset after "p1" departs from it in what one test needs. "two" is assigned to two
    // parts, so the part cannot be told from the preset alone; "away" points to a folder that is
    // never created; "noname" lacks the name a job row needs. Most of them share the same hot
    // folder, so a file wrongly placed by any of those shows up there.
    app().settings.update([&](Json& d) {
      d["onyx_root"] = (t.base_dir() / "rip").string();
      d["presets"] = Json::array({
          Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "hidden"}, {"name", "Old"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"hidden", true}, {"category", "Mugs"}},
          Json{{"id", "missing"}, {"name", "Gone"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"missing", true}, {"category", "Mugs"}},
          Json{{"id", "two"}, {"name", "Two parts"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs", "Pens"})}},
          Json{{"id", "nores"}, {"name", "No res"}, {"resolution", "123x45"}, {"folder", hot.string()},
               {"category", "Mugs"}},
          Json{{"id", "away"}, {"name", "Away"}, {"resolution", "998x750"},
               {"folder", (t.base_dir() / "no-such-share").string()}, {"category", "Mugs"}},
          Json{{"id", "noname"}, {"resolution", "998x750"}, {"folder", hot.string()}, {"category", "Mugs"}},
      });
      // Mugs is the one part with a printer folder, which makes "Pens" a known assignment that
      // still cannot be sent.
      d["media_printer_folders"] = Json{{"Mugs", printer.string()}};
    });
    // Pages of a split follow each other without a pause, so the multi-page tests do not spend
    // time waiting.
    app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    t.start();
  }
  core::App& app() { return t.app(); }
  // Looks a text up without naming a language. The plain upload helper sends no language cookie
  // either, so both sides of a comparison use the application's default.
  std::string tr(const std::string& key) { return app().i18n.t(key); }

  // Builds equal pages of 288 by 144 points, which is 4 by 2 inches or 101.6 by 50.8 mm; later
  // size checks rest on these numbers. The source is written beside the folders under test, not in
  // them, so it never counts as a leftover. The same name used twice overwrites the earlier
  // source.
  std::string pdf_bytes(int pages, const std::string& name = "art.pdf") {
    test::PageDef page;
    page.media = test::Rect{0, 0, 288, 144};
    page.content = test::fill_rect_gray(10, 10, 100, 100);
    const fs::path p = t.base_dir() / ("src-" + name);
    test::pages_pdf(p, pages, page);
    return *test::read_file(p);
  }
  // The preset is added here, after the caller's own fields, so a test passes just the extra ones
  // and should not put a second preset_id among them.
  test::JsonReply upload(const std::string& filename, const std::string& content, const std::string& preset = "p1",
                         std::vector<std::pair<std::string, std::string>> fields = {}) {
    fields.emplace_back("preset_id", preset);
    return test::post_multipart(t, "/api/process", {{"file", filename, content}}, fields);
  }
  // Ordered by time, so the last row is the newest one; the tests that send several files rely on
  // that.
  std::vector<Json> jobs() { return db::get_db(app()).query("SELECT * FROM jobs ORDER BY timestamp"); }
  std::vector<std::string> temp_files() { return names_in(t.base_dir() / "_temp"); }
};

// Refusals fall into two groups. The first five cases are turned down before any row exists; the
// last three get as far as a row that is marked failed. The expected row count therefore stays at
// 0 for five rounds and then goes 1, 2, 3. "fake.PDF" also shows that the extension is accepted in
// upper case and the content is what fails.
TEST_F(UploadRoute, RefusalsWriteNothingAndLeaveNoFile) {
  const std::string pdf = pdf_bytes(1);
  struct Case {
    const char* name;
    std::string filename, preset, content;
    std::string error;
    bool failed_row;
  } cases[] = {
      {"unknown preset", "a.pdf", "nope", pdf, tr("error_unknown_preset"), false},
      {"hidden preset", "a.pdf", "hidden", pdf, tr("err_preset_hidden_unavailable"), false},
      {"missing preset", "a.pdf", "missing", pdf, tr("err_preset_hidden_unavailable"), false},
      {"part not decided", "a.pdf", "two", pdf, tr("err_no_printer_folder_for_media"), false},
      {"further extension", "a.pdf.txt", "p1", pdf, tr("error_invalid_pdf"), false},
      {"unknown resolution", "a.pdf", "nores",
       pdf, core::fill(tr("err_preset_no_resolution_set_full"), Json{{"name", "No res"}}), true},
      {"not a pdf inside", "fake.PDF", "p1", "hello, not a PDF", tr("err_pdf_no_header"), true},
      {"empty file", "empty.pdf", "p1", "", tr("err_pdf_too_small"), true},
  };
  // Counts across the whole loop, since the rows of earlier cases stay in the same database.
  size_t failed_rows = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = upload(c.filename, c.content, c.preset);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body.value("error", ""), c.error);
    if (c.failed_row) ++failed_rows;
    const auto rows = jobs();
    // Must stop the test on a wrong count, because the checks below read the last row, and there
    // is none to read in an empty list.
    ASSERT_EQ(rows.size(), failed_rows);
    if (c.failed_row) {
      EXPECT_EQ(rows.back()["status"], "failed");
      // The upload was removed, so the failed row must not point to a source file.
      EXPECT_EQ(rows.back()["source_path"], "");
      // Kept as the sentence's key and values: read back in the reply's language it is the reply.
      EXPECT_EQ(rows.back()["error_message"].get<std::string>().rfind("{\"key\"", 0), 0u) << rows.back()["error_message"];
      EXPECT_EQ(web::reason_text(app(), rows.back()["error_message"].get<std::string>(), "en"), c.error);
    }
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(names_in(hot).empty());
  }
  // No file part at all.
  auto r = test::post_multipart(t, "/api/process", {}, {{"preset_id", "p1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.value("error", ""), tr("error_no_file_uploaded"));
  // A named part without a printer folder.
  r = upload("a.pdf", pdf, "p1", {{"media_category", "Pens"}});
  EXPECT_EQ(r.body.value("error", ""), core::fill(tr("err_part_no_printer_folder"), Json{{"part", "Pens"}}));
  // Neither the request without a file nor the one for Pens may have added a row to those of the
  // loop.
  EXPECT_EQ(jobs().size(), failed_rows);
}

// The limit counts the whole name with its extension. The first name has 296 + 4 = 300 bytes and
// gets 422, not the 400 of the other refusals; the second takes off four for ".pdf" and so lands
// exactly on the limit.
TEST_F(UploadRoute, OverlongFileNameIsRefusedAndWritesNothing) {
  const std::string pdf = pdf_bytes(1);
  auto r = upload(std::string(296, 'a') + ".pdf", pdf);
  EXPECT_EQ(r.status, 422) << r.raw;
  EXPECT_EQ(r.body.value("error", ""), core::fill(tr("err_file_name_too_long"), Json{{"max", web::MAX_UPLOAD_NAME_BYTES}}));
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(temp_files().empty());
  EXPECT_TRUE(names_in(hot).empty());
  // The longest name taken goes all the way.
  auto ok = upload(std::string(web::MAX_UPLOAD_NAME_BYTES - 4, 'b') + ".pdf", pdf);
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // The stored name also carries the token, so this shows that a name at the limit still leaves
  // room for it on disk.
  EXPECT_EQ(names_in(hot).size(), 1u);
}

// A single page answers with the job entry itself at the top of the reply, while a multi-page send
// wraps it in "entry". The test follows one id through the reply, the file name, the job row and
// the history, which must all agree.
TEST_F(UploadRoute, OnePageLandsInTheHotFolderWithTheRipToken) {
  auto r = upload("Mug Front.pdf", pdf_bytes(1));
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const Json& e = r.body;
  for (const char* key : kEntryKeys) EXPECT_TRUE(e.contains(key)) << key;
  const std::string id = e["id"];
  EXPECT_EQ(e["rip_token"], isi::rip_token(id));
  EXPECT_EQ(e["destination"], "onyx");
  EXPECT_EQ(e["onyx_folder"], hot.string());
  EXPECT_EQ(e["category"], "Mugs");
  EXPECT_EQ(e["page_count"], 1);
  EXPECT_EQ(e["rip_snapshot_paths"], "[]");
  // The page is 144 points high: 144 / 72 × 25.4 = 50.8 mm.
  EXPECT_DOUBLE_EQ(e["height_mm"].get<double>(), 50.8);
  const auto files = names_in(hot);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].find("__" + isi::rip_token(id)), std::string::npos);
  EXPECT_EQ(fs::path(e["output_path"].get<std::string>()), hot / files[0]);
  // The source outlives the send although the temporary folder is empty again: the entry refers to
  // a kept copy, not to the upload's working file.
  EXPECT_TRUE(fs::exists(e["source_path"].get<std::string>()));
  EXPECT_TRUE(temp_files().empty());
  const auto rows = jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "ok");
  EXPECT_EQ(rows[0]["rip_token"], e["rip_token"]);
  EXPECT_EQ(app().service<web::SubmissionHistory>()->latest(1)[0]["id"], id);
}

// Preset "two" alone leaves the part open. Here the empty media_category is passed over and " Mugs
// " from category is used with its blanks trimmed, which settles it.
TEST_F(UploadRoute, MultiPageSendsOneFilePerPage) {
  auto r = upload("set.pdf", pdf_bytes(3, "set.pdf"), "two", {{"media_category", ""}, {"category", " Mugs "}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["split"], true);
  EXPECT_EQ(r.body["page_count"], 3);
  EXPECT_EQ(r.body["original_filename"], "set.pdf");
  const Json& e = r.body["entry"];
  for (const char* key : kEntryKeys) EXPECT_TRUE(e.contains(key)) << key;
  // Two counts side by side: the entry stands for files of one page each, so its page_count is 1,
  // and split_page_count holds the 3 pages of the upload.
  EXPECT_EQ(e["page_count"], 1);
  EXPECT_EQ(e["split_page_count"], 3);
  // The paths are kept as JSON text inside the entry, so they need a second parse before they can
  // be counted.
  const Json paths = Json::parse(e["split_output_paths"].get<std::string>());
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(names_in(hot).size(), 3u);
  for (const auto& p : paths) EXPECT_TRUE(fs::exists(p.get<std::string>()));
  EXPECT_EQ(jobs()[0]["status"], "ok");
  EXPECT_EQ(jobs()[0]["split_page_count"], 3);
}

// The page follows a long preparation under its own token: GET /api/process answers how many
// pages are prepared so far, page by page, and nothing once the upload has answered. Each progress
// report holds the preparation until the test has read what the route says about it.
TEST_F(UploadRoute, ProgressOfAMultiPageUploadAdvancesPageByPage) {
  // The upload runs on a thread of its own while this one reads the progress. The two move in step
  // through mu and cv: the preparation adds a report and waits, the test reads the route and
  // raises "released" by one.
  const std::string token = "Tok-12345_abcdef";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> reports;  // (prepared, pages), as the preparation told them
  size_t released = 0;                       // reports the test let pass
  bool give_up = false;
  // Each report waits for its own number. The third one, (2, 3), has mine = 3 and goes on once
  // released is 3, so the table cannot move ahead while the test is asking. The wait gives the
  // mutex back, which lets the test thread in.
  app().service<rip::UploadOptions>()->prepare.split.on_progress = [&](int prepared, int pages) {
    std::unique_lock lk(mu);
    reports.emplace_back(prepared, pages);
    cv.notify_all();
    const size_t mine = reports.size();
    cv.wait(lk, [&] { return give_up || released >= mine; });
  };
  // Ends every wait, present and future. Without it, a loop that stopped early would leave the
  // preparation blocked and the get() below would never return.
  auto release_all = [&] {
    std::lock_guard lk(mu);
    give_up = true;
    cv.notify_all();
  };
  // The async policy is needed: a deferred task would not start before get(), and the loop below
  // would wait for a report that cannot come.
  auto sent = std::async(std::launch::async, [&] {
    return upload("long.pdf", pdf_bytes(3, "long.pdf"), "p1", {{"progress_token", token}});
  });

  std::vector<std::pair<int, int>> seen;
  // Three pages make four reports, because the first, (0, 3), comes before any page is ready. The
  // loop has no fatal assertion on purpose: returning from inside it would make the future's
  // destructor wait for an upload that is still held.
  for (size_t k = 1; k <= 4; ++k) {
    {
      std::unique_lock lk(mu);
      // A report that does not come within a minute ends the loop; the comparison of "seen" then
      // fails instead of the test hanging.
      if (!cv.wait_for(lk, std::chrono::seconds(60), [&] { return reports.size() >= k; })) break;
    }
    const auto r = test::call_json(t, "GET", "/api/process?progress_token=" + token);
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body["following"], true);
    // The -1 marks a field missing from the reply, which could not be told from a real 0
    // otherwise.
    seen.emplace_back(r.body.value("prepared", -1), r.body.value("pages", -1));
    std::lock_guard lk(mu);
    released = k;
    cv.notify_all();
  }
  release_all();
  const auto reply = sent.get();
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  // Readable without the mutex here, since the upload has answered and its preparation adds
  // nothing more.
  EXPECT_EQ(reports, seen);

  // Following changed nothing of the upload's own reply; its entry went with it.
  ASSERT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(reply.body["page_count"], 3);
  for (const char* key : kEntryKeys) EXPECT_TRUE(reply.body["entry"].contains(key)) << key;
  EXPECT_EQ(names_in(hot).size(), 3u);
  // Asked again, the route says without an error that the token is no longer followed.
  const auto after = test::call_json(t, "GET", "/api/process?progress_token=" + token);
  EXPECT_EQ(after.status, 200) << after.raw;
  EXPECT_EQ(after.body, (Json{{"following", false}, {"pages", 0}, {"prepared", 0}}));
  EXPECT_EQ(app().service<rip::UploadProgress>()->size(), 0u);
}

// A token the route cannot take is refused when read and simply not followed when uploaded with.
TEST_F(UploadRoute, MalformedProgressTokensAreRefusedAndNeverChangeTheUpload) {
  // One rule broken at a time: empty, too short, a blank, a slash, and 65 characters. The token is
  // encoded for the URL so that the blank and the slash arrive as they are and the route itself
  // has to refuse them.
  for (const std::string& bad :
       std::vector<std::string>{"", "short", "has space 123", "slash/12345678", std::string(65, 'a')}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(test::call_json(t, "GET", "/api/process?progress_token=" + core::url_encode(bad)).status, 400);
  }
  // Atomic because the callback runs on the server's side while the test thread reads the count.
  std::atomic<int> reports{0};
  app().service<rip::UploadOptions>()->prepare.split.on_progress = [&](int, int) { ++reports; };
  auto r = upload("plain.pdf", pdf_bytes(1, "plain.pdf"), "p1", {{"progress_token", "bad token!"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  for (const char* key : kEntryKeys) EXPECT_TRUE(r.body.contains(key)) << key;
  EXPECT_EQ(reports.load(), 2);  // the preparation ran as always: (0, 1), then (1, 1)
  // A well-formed token nobody sent is no error: the page may ask before its upload arrives or
  // after it has ended, and gets 200 with nothing followed.
  const auto never = test::call_json(t, "GET", "/api/process?progress_token=never-sent-1234");
  EXPECT_EQ(never.status, 200) << never.raw;
  EXPECT_EQ(never.body["following"], false);
}

// An entry is an owning handle: its slot in the table lives as long as the handle does. The
// handles are kept in a vector because one left as a temporary would free its slot at the end of
// the statement, and the table would never fill up.
TEST(UploadProgressTable, FollowsAtMostTheCapAndDropsAnEntryWithItsUpload) {
  auto table = std::make_shared<rip::UploadProgress>();
  std::vector<rip::UploadProgressEntry> held;
  for (size_t i = 0; i < rip::UPLOAD_PROGRESS_MAX; ++i) {
    held.push_back(table->follow("upload-" + std::to_string(1000 + i)));
    EXPECT_TRUE(held.back().followed()) << i;
  }
  // Over the cap the caller still gets a handle, just one that follows nothing, so an upload needs
  // no special path for a full table.
  EXPECT_FALSE(table->follow("one-too-many").followed());
  EXPECT_EQ(table->size(), rip::UPLOAD_PROGRESS_MAX);
  EXPECT_FALSE(table->follow("upload-1000").followed());  // a token in use is not taken twice
  held.front().report(2, 5);
  ASSERT_TRUE(table->find("upload-1000"));
  EXPECT_EQ(table->find("upload-1000")->prepared, 2);
  EXPECT_EQ(table->find("upload-1000")->pages, 5);
  // Erasing the first element assigns each later handle one place down. The slot of "upload-1000"
  // must be freed by that assignment, and the moved handles must keep theirs.
  held.erase(held.begin());
  EXPECT_FALSE(table->find("upload-1000"));
  // This handle is a temporary and gives its slot back at once, so clearing the vector is enough
  // to bring the size to 0.
  EXPECT_TRUE(table->follow("one-more-now").followed());  // the entry is dropped at once
  held.clear();
  EXPECT_EQ(table->size(), 0u);
}

// A hot folder that cannot be reached does not fail the send. It answers 200 with the destination
// "local", and the warning in the log, with the job id and the folder, is what tells the two
// outcomes apart for whoever looks into it.
TEST_F(UploadRoute, UnreachableHotFolderFallsBackToTheLocalFolder) {
  test::LogCapture logs;
  auto r = upload("away.pdf", pdf_bytes(1), "away");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  const fs::path local = t.base_dir() / "ProcessedPDFs";
  EXPECT_EQ(r.body["destination"], "local");
  EXPECT_EQ(r.body["onyx_folder"], local.string());
  EXPECT_EQ(fs::path(r.body["output_path"].get<std::string>()).parent_path(), local);
  EXPECT_TRUE(fs::exists(r.body["output_path"].get<std::string>()));
  EXPECT_TRUE(logs.contains("WARNING"));
  EXPECT_TRUE(logs.contains("Job " + r.body["id"].get<std::string>()));
  EXPECT_TRUE(logs.contains("no-such-share"));
}

TEST_F(UploadRoute, FailureAfterPlacingLeavesNothingInTheHotFolder) {
  // The hook runs when the files are already in the hot folder. Two pages are sent so that the
  // clean-up has more than one file to take back.
  app().service<rip::UploadOptions>()->after_placed = [](const auto&) {
    throw std::runtime_error("history store is full");
  };
  auto r = upload("late.pdf", pdf_bytes(2, "late.pdf"));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["error"], "history store is full");
  EXPECT_TRUE(names_in(hot).empty());
  const auto rows = jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(rows[0]["error_message"], "history store is full");
  // The token and the source path were written with the reservation, so they stay on the failed
  // row, unlike the refusals before a send, whose source_path is empty.
  EXPECT_NE(rows[0]["rip_token"], "");
  EXPECT_NE(rows[0]["source_path"], "");
  EXPECT_TRUE(temp_files().empty());
}

// A send refused after its row was reserved, at a moment the database takes no write (a disk that
// has just filled): the row is failed once the database takes writes again, never left "sending"
// until the next start.
TEST_F(UploadRoute, ARefusedSendsRowIsFailedOnceTheDatabaseTakesWritesAgain) {
  auto rows = app().service<rip::SendRows>();
  // Short waits and many retries keep the completion alive until the test lets the database write
  // again.
  rows->retry_seconds = 0.01;
  rows->retries = 500;
  std::atomic<bool> disk_full{false};
  // Returns an error number for a write to fail with, or 0 to let it pass. The flag is read at
  // each change, so clearing it later is enough to bring the database back.
  t.faults().before_database_change([&](platform::DatabaseChange) { return disk_full ? ENOSPC : 0; });
  app().service<rip::UploadOptions>()->after_placed = [&](const auto&) {
    // Set after the files are placed, when the reservation is already stored. Set any earlier, the
    // reservation itself would fail and no row would be left to settle.
    disk_full = true;
    throw std::runtime_error("history store is full");
  };
  auto r = upload("late.pdf", pdf_bytes(2, "late.pdf"));
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(names_in(hot).empty());
  ASSERT_EQ(jobs().size(), 1u);
  EXPECT_EQ(jobs()[0]["status"], "sending");  // the database took nothing meanwhile
  disk_full = false;
  // Looks at the size before the row, as an empty result would make the index invalid.
  EXPECT_TRUE(test::eventually([&] { return jobs().size() == 1 && jobs()[0]["status"] == "failed"; }, 30));
  EXPECT_EQ(jobs()[0]["error_message"], "history store is full");
}

// A hot folder whose disk fails the placement's writes: the send is refused as a file that was not
// saved, in words that name no folder of this PC, and nothing of it stays in the hot folder.
TEST_F(UploadRoute, AHotFolderThatFailsItsWritesIsToldWithoutItsFolders) {
  web::load_translations(app());
  // A failing disk and a read-only one are reported alike: status 500 with a code the page can act
  // on, not the 400 of a file that is itself at fault.
  for (int error : {EIO, EROFS}) {
    SCOPED_TRACE(error);
    t.faults().fail_writes_under(hot, error);
    auto r = upload("failing.pdf", pdf_bytes(2, "failing.pdf"));
    // The faults are lifted before the checks, so they cannot reach beyond this one upload.
    t.faults().stop_failing();
    EXPECT_EQ(r.status, 500) << r.body.dump();
    EXPECT_EQ(r.body.value("code", ""), "upload_not_saved") << r.body.dump();
    EXPECT_EQ(r.body.dump().find(t.base_dir().string()), std::string::npos) << r.body.dump();
    EXPECT_TRUE(names_in(hot).empty());
  }
}

// Error replies go to any device on the LAN: they name the file as it was sent, never a folder of
// the server, and a PDF that cannot be read says why in a plain sentence (the detail is logged).
TEST_F(UploadRoute, ErrorRepliesCarryNoServerPathAndSayWhyAPdfCannotBeRead) {
  web::load_translations(app());
  const std::string whole = pdf_bytes(2, "whole.pdf");
  const std::string own_dir = t.base_dir().string();
  // Three ways to fail: a locked file, one cut to a third of its length, which keeps the header
  // but loses the tables at its end, and an exception that quotes server paths. The first two have
  // a fixed sentence; for the third just the absence of paths and the presence of the file name
  // are checked.
  struct Case {
    const char* name;
    std::string filename, content;
    std::string error;       // the expected reply; "" checks the path only
    std::string logged;      // the detail that the log keeps
    std::function<void()> arrange;
  } cases[] = {
      {"password-protected", "secret art.pdf",
       *test::read_file(fs::path(TOLLMARK_CORPUS_DIR) / "libreoffice-writer-password.pdf"),
       core::fill(tr("error_pdf_encrypted"), Json{{"file", "secret art.pdf"}}), "invalid password", nullptr},
      {"truncated", "cut.pdf", whole.substr(0, whole.size() / 3),
       core::fill(tr("error_pdf_damaged"), Json{{"file", "cut.pdf"}}), "cut.pdf", nullptr},
      {"a failure naming our folders", "late.pdf", whole, "", "",
       [&] {
         // The text holds two folders at once, the working file under _temp and the placed file in
         // the hot folder, so cutting out just one of them is not enough.
         app().service<rip::UploadOptions>()->after_placed = [&](const auto& placed) {
           throw std::runtime_error("could not write '" + (t.base_dir() / "_temp" / "x_late.pdf").string() + "': " +
                                    placed.front().output_path + " is busy");
         };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in each round, so that a hook set by one case cannot fail another.
    app().service<rip::UploadOptions>()->after_placed = nullptr;
    if (c.arrange) c.arrange();
    test::LogCapture logs;
    auto r = upload(c.filename, c.content);
    EXPECT_EQ(r.status, 400);
    const std::string error = r.body.value("error", "");
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(error.find(own_dir), std::string::npos) << error;
    EXPECT_EQ(error.find("_temp"), std::string::npos) << error;
    // Taking four characters off removes ".pdf": the reply to "secret art.pdf" must still say
    // "secret art", so hiding the paths may not hide which file is meant.
    EXPECT_NE(error.find(c.filename.substr(0, c.filename.size() - 4)), std::string::npos) << error;
    if (!c.logged.empty()) {
      EXPECT_TRUE(logs.contains(c.logged)) << c.logged;
    }
    const auto rows = jobs();
    // Searched by file name because the rows of the earlier cases are still in the table.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const Json& j) { return j["filename"] == c.filename; });
    ASSERT_NE(row, rows.end());
    EXPECT_EQ((*row)["status"], "failed");
    EXPECT_EQ(web::reason_text(app(), (*row)["error_message"].get<std::string>(), "en"), error);
    EXPECT_TRUE(names_in(hot).empty());
    EXPECT_TRUE(temp_files().empty());
  }
}

// The replies speak the language of the request, not the one saved for this PC, and a failed job
// keeps its reason by key and values, so that a reader in another language reads it in theirs.
TEST_F(UploadRoute, RepliesSpeakTheRequestsLanguageAndAFailedJobKeepsItsReasonByKey) {
  web::load_translations(app());
  // The saved language is English and the cookie asks for German, so a reply that followed the
  // saved setting would be noticed.
  app().settings.set("language", "en");
  const httplib::Headers german = {{"Cookie", std::string(web::LANG_COOKIE) + "=de"}};
  auto de = [&](const std::string& key) { return app().i18n.t(key, "de"); };
  // If both languages had the same text, the comparisons below would pass without proving
  // anything, so the test stops here in that case.
  ASSERT_NE(de("err_no_printer_folder_for_media"), app().i18n.t("err_no_printer_folder_for_media", "en"));

  auto r = test::post_multipart(t, "/api/process", {{"file", "a.pdf", pdf_bytes(1)}}, {{"preset_id", "two"}}, german);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.value("error", ""), de("err_no_printer_folder_for_media"));
  r = test::post_multipart(t, "/api/process", {{"file", "a.pdf", pdf_bytes(1)}}, {{"preset_id", "nope"}}, german);
  EXPECT_EQ(r.body.value("error", ""), de("error_unknown_preset"));

  const std::string locked = *test::read_file(fs::path(TOLLMARK_CORPUS_DIR) / "libreoffice-writer-password.pdf");
  r = test::post_multipart(t, "/api/process", {{"file", "pw.pdf", locked}}, {{"preset_id", "p1"}}, german);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.value("error", ""), core::fill(de("error_pdf_encrypted"), Json{{"file", "pw.pdf"}}));
  const auto rows = jobs();
  // One row after three requests: the first two were refused before a row was written.
  ASSERT_EQ(rows.size(), 1u);
  const std::string kept = rows[0]["error_message"].get<std::string>();
  EXPECT_EQ(Json::parse(kept), (Json{{"key", "error_pdf_encrypted"}, {"values", {{"file", "pw.pdf"}}}}));
  EXPECT_EQ(web::reason_text(app(), kept, "en"),
            core::fill(app().i18n.t("error_pdf_encrypted", "en"), Json{{"file", "pw.pdf"}}));
  // A reason kept as plain text (rows of before, details of the preparation) reads as it is.
  EXPECT_EQ(web::reason_text(app(), "history store is full", "de"), "history store is full");
  // A text that starts like JSON but does not parse must come back unchanged, not raise an error
  // in the page that shows it.
  EXPECT_EQ(web::reason_text(app(), "{not json", "de"), "{not json");
}

TEST_F(UploadRoute, PagesOfDifferentSizesFailTheReservedRow) {
  web::load_translations(app());
  // Page 1 is 101.6 by 50.8 mm and page 2 is 100 points square, 100 / 72 × 25.4 = 35.28, shown as
  // 35.3. The reply names the page that differs from the first.
  test::DocDef doc;
  test::PageDef a, b;
  a.media = test::Rect{0, 0, 288, 144};
  b.media = test::Rect{0, 0, 100, 100};
  doc.pages = {a, b};
  test::build_pdf(doc, t.base_dir() / "mixed.pdf");
  auto r = upload("mixed.pdf", *test::read_file(t.base_dir() / "mixed.pdf"));
  EXPECT_EQ(r.status, 400);
  const std::string error = r.body.value("error", "");
  // In millimetres, page by page, and what to do about it.
  EXPECT_EQ(error, core::fill(tr("error_pages_differ_size"), Json{{"file", "mixed.pdf"}, {"page", "2"}, {"w1", "101.6"},
                                                                  {"h1", "50.8"}, {"w", "35.3"}, {"h", "35.3"}}));
  EXPECT_TRUE(names_in(hot).empty());
  const auto rows = jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(web::reason_text(app(), rows[0]["error_message"].get<std::string>(), "en"), error);
  // The same stored reason is turned into German here, down to the decimal comma: 101.6 reads as
  // 101,6. This works because the row keeps numbers and not a finished sentence.
  EXPECT_EQ(web::reason_text(app(), rows[0]["error_message"].get<std::string>(), "de"),
            core::fill(app().i18n.t("error_pages_differ_size", "de"), Json{{"file", "mixed.pdf"}, {"page", "2"}, {"w1", "101,6"},
                                                                         {"h1", "50,8"}, {"w", "35,3"}, {"h", "35,3"}}));
}

// Every refusal of a send, read as the operator reads it: in the request's language, sizes in
// millimetres, and a sentence that says what to do next.
TEST_F(UploadRoute, EveryRefusalOfASendSpeaksTheOperatorsLanguageAndUnitsAndSaysWhatToDo) {
  web::load_translations(app());
  app().settings.set("language", "en");
  const std::string pdf = pdf_bytes(1);
  // Makes two equal pages and lets the caller change the second, so that one property differs at a
  // time. Every call writes the same mixed.pdf, which is fine because its bytes are read back
  // before the next call.
  auto mixed = [&](const std::function<void(test::PageDef&)>& change) {
    test::DocDef doc;
    test::PageDef a, b;
    a.media = b.media = test::Rect{0, 0, 288, 144};
    change(b);
    doc.pages = {a, b};
    test::build_pdf(doc, t.base_dir() / "mixed.pdf");
    return *test::read_file(t.base_dir() / "mixed.pdf");
  };
  const std::string locked = *test::read_file(fs::path(TOLLMARK_CORPUS_DIR) / "libreoffice-writer-password.pdf");
  // The key and the plain values are given instead of a sentence, so one case serves both
  // languages. The damaged file begins with a good header, which takes it past the header check
  // and into the reading. In the crop case page 1 has no crop box and counts with its full 101.6
  // by 50.8 mm against 50.8 by 50.8.
  struct Case {
    const char* name;
    std::string filename, preset, content;
    const char* key;
    Json values;
    // What the English sentence tells the operator to do.
    const char* to_do;
  } cases[] = {
      {"unknown preset", "a.pdf", "nope", pdf, "error_unknown_preset", {}, "pick a preset"},
      {"hidden preset", "a.pdf", "hidden", pdf, "err_preset_hidden_unavailable", {}, "pick another preset"},
      {"part not decided", "a.pdf", "two", pdf, "err_no_printer_folder_for_media", {}, "Set it on the dashboard"},
      {"not named a PDF", "a.pdf.txt", "p1", pdf, "error_invalid_pdf", {}, "send that file"},
      {"no resolution", "a.pdf", "nores", pdf, "err_preset_no_resolution_set_full", {{"name", "No res"}}, "Set its resolution"},
      {"not a PDF inside", "fake.pdf", "p1", "hello, not a PDF", "err_pdf_no_header", {}, "send that file"},
      {"empty file", "empty.pdf", "p1", "", "err_pdf_too_small", {}, "send the new file"},
      {"password", "pw.pdf", "p1", locked, "error_pdf_encrypted", {{"file", "pw.pdf"}}, "send it again"},
      {"damaged", "bad.pdf", "p1", "%PDF-1.7\n" + std::string(200, 'x'), "error_pdf_damaged", {{"file", "bad.pdf"}},
       "send the new file"},
      {"page sizes", "mixed.pdf", "p1", mixed([](test::PageDef& p) { p.media = test::Rect{0, 0, 100, 100}; }),
       "error_pages_differ_size", {{"file", "mixed.pdf"}, {"page", 2}, {"w1", 101.6}, {"h1", 50.8}, {"w", 35.3}, {"h", 35.3}},
       "send the pages as separate PDFs"},
      {"page turns", "mixed.pdf", "p1", mixed([](test::PageDef& p) { p.rotate = 90; }), "error_pages_differ_turn",
       {{"file", "mixed.pdf"}, {"page", 2}, {"r1", 0}, {"r", 90}}, "send the pages as separate PDFs"},
      {"crop boxes", "mixed.pdf", "p1", mixed([](test::PageDef& p) { p.crop = test::Rect{0, 0, 144, 144}; }),
       "error_pages_differ_crop", {{"file", "mixed.pdf"}, {"page", 2}, {"w1", 101.6}, {"h1", 50.8}, {"w", 50.8}, {"h", 50.8}},
       "send the pages as separate PDFs"},
  };
  for (const auto& c : cases)
    for (const std::string lang : {"en", "de"}) {
      SCOPED_TRACE(std::string(c.name) + " in " + lang);
      const httplib::Headers asked = {{"Cookie", std::string(web::LANG_COOKIE) + "=" + lang}};
      auto r = test::post_multipart(t, "/api/process", {{"file", c.filename, c.content}}, {{"preset_id", c.preset}}, asked);
      EXPECT_EQ(r.status, 400);
      const std::string error = r.body.value("error", "");
      EXPECT_EQ(error, core::fill(app().i18n.t(c.key, lang), web::values_in(c.values, lang)));
      if (lang == "de") {
        // Catches a German text that is missing or was left in English, which the comparison above
        // would accept because both sides would fall back alike.
        EXPECT_NE(error, core::fill(app().i18n.t(c.key, "en"), web::values_in(c.values, "en")));
      } else {
        EXPECT_NE(error.find(c.to_do), std::string::npos) << error;
      }
      EXPECT_EQ(error.find(" pt"), std::string::npos) << error;
      // A brace left in the reply means a placeholder that got no value.
      EXPECT_EQ(error.find('{'), std::string::npos) << error;
      EXPECT_TRUE(names_in(hot).empty());
    }
}

// The row is written before any file is placed, so when it cannot be stored nothing may reach the
// hot folder. The status is 503 and not 400, as the fault lies with the server and not with the
// file.
TEST_F(UploadRoute, ReservationThatCannotBeWrittenAnswers503) {
  // A preset without a name cannot be recorded; a database that refuses the row stops the send too.
  struct Case {
    const char* filename;
    const char* preset;
    bool database_refuses;
  };
  const Case cases[] = {{"nameless.pdf", "noname", false}, {"refused.pdf", "p1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    // The trigger aborts inserts into jobs and nothing else, so the rows can still be read for the
    // check at the end.
    if (c.database_refuses)
      db::get_db(app()).exec("CREATE TRIGGER no_jobs BEFORE INSERT ON jobs BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    test::LogCapture logs;
    auto r = upload(c.filename, pdf_bytes(1), c.preset);
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.body.value("error", ""), tr("err_database_write_failed"));
    EXPECT_TRUE(names_in(hot).empty());
    EXPECT_TRUE(temp_files().empty());
    EXPECT_TRUE(logs.contains(std::string("Not sent: the job row for ") + c.filename + " could not be written"));
    if (c.database_refuses) db::get_db(app()).exec("DROP TRIGGER no_jobs");
    EXPECT_TRUE(jobs().empty());
  }
}

TEST(UploadFailureText, FirstMatchingRuleWins) {
  // The error is held as an exception_ptr so that one table can carry different exception types.
  // The type matters: a mismatch is matched by its own rule as invalid_argument, while the same
  // word in a runtime_error falls through to the plain text.
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {"mismatch kept", std::make_exception_ptr(std::invalid_argument("Page size mismatch in PDF")),
       "Page size mismatch in PDF"},
      {"pdf and dimension", std::make_exception_ptr(std::runtime_error("bad PDF dimension")),
       "Could not process PDF: bad PDF dimension"},
      {"mediabox", std::make_exception_ptr(std::runtime_error("no MediaBox")),
       "Could not read page dimensions: no MediaBox"},
      {"other", std::make_exception_ptr(std::runtime_error("disk full")), "disk full"},
      {"mismatch not a value error", std::make_exception_ptr(std::runtime_error("mismatch")), "mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Thrown again and caught by reference, which keeps the real type for the function to look at;
    // a copy into std::exception would lose it.
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      EXPECT_EQ(rip::pipeline_failure_text(e), c.text);
    }
  }
}

// The files are sent before the row is completed, so a completion that fails must not turn the
// reply into an error: the operator would send the job twice. Both halves therefore expect 200,
// first with a completion that recovers and then with one that never does.
TEST_F(UploadRoute, RowCompletionIsRetriedInTheBackground) {
  auto rows = app().service<rip::SendRows>();
  rows->retry_seconds = 0.01;
  rows->retries = 3;
  // Keeps the real completion, so the replacement can pass the entry on once it has failed often
  // enough.
  auto real = rows->finish;
  std::atomic<int> calls{0};
  rows->finish = [&](const Json& entry) {
    // Calls 1 and 2 throw and call 3 goes through, which stays within the three retries allowed.
    if (++calls < 3) throw std::runtime_error("database is locked");
    real(entry);
  };
  test::LogCapture logs;
  auto r = upload("slow.pdf", pdf_bytes(1));
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(test::eventually([&] { return logs.contains(": row completed"); }, 30));
  EXPECT_TRUE(logs.contains("was sent but its row could not be completed yet (database is locked); retrying"));
  EXPECT_TRUE(logs.contains("Job " + r.body["id"].get<std::string>() + ": row completed"));
  EXPECT_EQ(jobs()[0]["status"], "ok");

  // Every retry failing: the row stays "sending", an ERROR is logged and the operator gets a notice.
  rows->finish = [](const Json&) { throw std::runtime_error("disk I/O error"); };
  auto r2 = upload("never.pdf", pdf_bytes(1));
  ASSERT_EQ(r2.status, 200);
  const std::string id = r2.body["id"];
  // The log line marks the end of the retries; reading the row sooner would show "sending" without
  // proving that it stays so.
  EXPECT_TRUE(test::eventually([&] { return logs.contains("it stays 'sending'"); }, 30));
  EXPECT_TRUE(logs.contains("Job " + id + ": row never completed (disk I/O error); it stays 'sending'"));
  const auto row = db::get_db(app()).query_one("SELECT status FROM jobs WHERE id = ?", {id});
  ASSERT_TRUE(row);
  EXPECT_EQ((*row)["status"], "sending");
  bool noticed = false;
  // The notice may be stored a moment after the log line, so it is looked for up to 100 times, 10
  // ms apart, about a second in all.
  for (int i = 0; i < 100 && !noticed; ++i) {
    for (const auto& n : app().settings.get("data_notices", Json::array()))
      if (n.value("kind", "") == rip::NOTICE_SEND_UNFINISHED && n.value("job_id", "") == id) noticed = true;
    if (!noticed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(noticed);
}

// The completions retried at once are bounded: one more is kept for the next start, which
// completes its row, and holds no worker meanwhile.
TEST_F(UploadRoute, RowRetriesOnTheirOwnWorkersAreBounded) {
  auto rows = app().service<rip::SendRows>();
  rows->retry_seconds = 0.02;
  rows->retries = 1000;
  rows->retry_workers_max = 2;
  auto real = rows->finish;
  std::atomic<bool> locked{true};
  rows->finish = [&](const Json& entry) {
    if (locked) throw std::runtime_error("database is locked");
    real(entry);
  };
  test::LogCapture logs;
  std::vector<std::string> ids;
  for (const char* name : {"one.pdf", "two.pdf", "three.pdf"}) {
    auto r = upload(name, pdf_bytes(1));
    ASSERT_EQ(r.status, 200) << r.raw;
    ids.push_back(r.body["id"]);
  }
  EXPECT_EQ(rows->retry_workers.load(), 2);
  EXPECT_TRUE(logs.contains("Job " + ids[2] + ": 2 send rows are being retried already; the next start settles its row"));
  EXPECT_TRUE(fs::exists(app().paths.base_dir / rip::UNFINISHED_SENDS_DIR / (ids[2] + ".json")))
      << "its completion is kept for the next start";
  locked = false;
  // Waiting for the count to reach 0 also makes sure that no worker still uses "locked" and
  // "real", which belong to this test.
  EXPECT_TRUE(test::eventually([&] { return rows->retry_workers.load() == 0; }, 30));
  auto status = [&](const std::string& id) {
    return db::get_db(app()).scalar("SELECT status FROM jobs WHERE id = ?", {id}).value_or(Json());
  };
  EXPECT_EQ(status(ids[0]), "ok");
  EXPECT_EQ(status(ids[1]), "ok");
  // The database takes writes again, yet this row stays as it was: no worker holds it, and its
  // file waits for the next start.
  EXPECT_EQ(status(ids[2]), "sending");
}

}  // namespace
