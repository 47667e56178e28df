// Sending from an art folder through HTTP: one page and split documents into the hot folder,
// re-sends of a stored job, the checks in their order, files still being copied, and failures
// kept as failed rows.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "db/file_library.hpp"
#include "jobs/art_folders/jobs_http.hpp"
#include "jobs/art_folders/process_file_route.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/faulty_file_system.hpp"
#include "support/pdf_builder.hpp"
#include "core/i18n.hpp"
#include "web/kept_reason.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sends files from a temporary art folder through /api/process-file and checks the reply, the hot
// folder and the rows in the jobs table. SetUp creates the folders, stores a set of presets that
// each lead to a different outcome, shortens the waits and only then starts the server. art_pdf()
// makes a source file, send() posts the request and jobs() reads back what was recorded. A send
// can be accepted, refused without a trace, or refused and kept as a failed row, and the tests
// tell these three apart.
class ProcessFile : public test::JobsHttpTest {
 protected:
  fs::path art, hot, printer;
  void SetUp() override {
    JobsHttpTest::SetUp();
    art = ta_.base_dir() / "art";
    hot = ta_.base_dir() / "rip" / "Mugs_998";
    printer = ta_.base_dir() / "printer" / "Mugs";
    for (const auto& d : {art, hot, printer}) fs::create_directories(d);
    // The presets differ in one respect each. "two" serves two parts, so a send must say which;
    // "hidden" is switched off; "nores" has a resolution that is not a known one; "away" points to
    // a folder that does not exist.
    app().settings.update([&](Json& d) {
      d["art_folders"] = Json::array({art.string()});
      d["presets"] = Json::array({
          Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "two"}, {"name", "Two"}, {"resolution", "998x750"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs", "Pens"})}},
          Json{{"id", "hidden"}, {"name", "Old"}, {"resolution", "998x750"}, {"hidden", true}},
          Json{{"id", "nores"}, {"name", "No res"}, {"resolution", "600x600"}, {"folder", hot.string()},
               {"assigned_categories", Json::array({"Mugs"})}},
          Json{{"id", "away"}, {"name", "Away"}, {"resolution", "998x750"},
               {"folder", (ta_.base_dir() / "no-such-share").string()}, {"assigned_categories", Json::array({"Mugs"})}},
      });
      d["media_printer_folders"] = Json{{"Mugs", printer.string()}, {"Pens", printer.string()}};
    });
    // Both waits are cut before the server starts, so split pages follow one another without a
    // pause and the check for a file still being copied takes a fraction of a second.
    app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    app().service<ProcessFileOptions>()->settle_s = 0.05;
    start();
  }
  // A finished PDF in the art folder, old enough not to be watched.
  fs::path art_pdf(const std::string& name, int pages = 1, bool old = true) {
    // 288 by 144 points is 4 by 2 inches, at 72 points to the inch.
    test::PageDef page;
    page.media = test::Rect{0, 0, 288, 144};
    page.content = test::fill_rect_gray(10, 10, 100, 100);
    const fs::path p = test::pages_pdf(art / name, pages, page);
    // Moved ten minutes back; a test that wants a fresh file passes old as false or writes the
    // file itself.
    if (old) fs::last_write_time(p, fs::file_time_type::clock::now() - 600s);
    return p;
  }
  test::Reply send(const Json& body) { return call("POST", "/api/process-file", body); }
  // rowid settles the order of jobs that share a timestamp.
  std::vector<Json> jobs() { return app().db.connect().query("SELECT * FROM jobs ORDER BY timestamp, rowid"); }
  std::string tr(const std::string& key) { return app().i18n.t(key); }
};

TEST_F(ProcessFile, OnePageGoesToTheHotFolderAndLeavesTheArtFileAlone) {
  const fs::path src = art_pdf("Mug Front.pdf");
  // Compared again after the send, to show that the art file was not rewritten.
  const auto before = fs::last_write_time(src);
  auto r = send({{"path", src.string()}, {"preset_id", "p1"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  // The exact number of fields in the reply: adding or dropping one has to be reflected here.
  EXPECT_EQ(r.body.size(), 21u);
  EXPECT_EQ(r.body["original_path"], src.string());
  EXPECT_EQ(r.body["filename"], "Mug Front.pdf");
  EXPECT_EQ(r.body["category"], "Mugs");
  EXPECT_EQ(r.body["destination"], "onyx");
  EXPECT_EQ(r.body["page_count"], 1);
  // A JSON list kept as text, hence the quotes around the brackets.
  EXPECT_EQ(r.body["rip_snapshot_paths"], "[]");
  EXPECT_GT(r.body["width_mm"].get<double>(), 100);  // 4 in, cut to the safe width
  EXPECT_TRUE(fs::exists(r.body["output_path"].get<std::string>()));
  EXPECT_NE(r.body["source_path"], src.string());  // a library copy
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(fs::last_write_time(src), before);
  auto rows = jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "ok");
  EXPECT_EQ(rows[0]["original_path"], src.string());
}

// A send refused after its file went into the library (the job database refusing its row, as on a
// disk that has just filled) takes its new library copy back: the library holds what it held.
TEST_F(ProcessFile, ASendRefusedAfterItsLibraryCopyTakesTheCopyBack) {
  const fs::path src = art_pdf("Refused.pdf");
  const fs::path library = db::library_root(app());
  const auto files_in_library = [&] {
    size_t n = 0;
    // With an error code, a library folder that does not exist yet counts as zero files instead of
    // throwing.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) ++n;
    return n;
  };
  const size_t before = files_in_library();
  // From here on changes to the database fail as on a full disk, which comes after the file has
  // been copied into the library.
  ta_.faults().before_database_change([](platform::DatabaseChange) { return ENOSPC; });
  auto r = send({{"path", src.string()}, {"preset_id", "p1"}});
  // The fault is lifted before the checks, so that they look at a working database.
  ta_.faults().stop_failing();
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(files_in_library(), before);
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(fs::exists(src));
}

TEST_F(ProcessFile, ThreePagesSplitAndAReRipMakesANewJobFromTheStoredSource) {
  const fs::path src = art_pdf("Set.PDF", 3);
  // "two" serves Mugs and Pens. The empty media_category is passed over and category decides.
  auto r = send({{"path", src.string()}, {"preset_id", "two"}, {"media_category", ""}, {"category", "Pens"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["split"], true);
  EXPECT_EQ(r.body["page_count"], 3);
  EXPECT_EQ(r.body["original_filename"], "Set.PDF");
  // A reference into r.body, so r must stay as it is while e is in use; the second reply gets its
  // own variable.
  const Json& e = r.body["entry"];
  // Two more fields than the 21 of a one-page send.
  EXPECT_EQ(e.size(), 23u);
  EXPECT_EQ(e["split_page_count"], 3);
  EXPECT_EQ(Json::parse(e["split_output_paths"].get<std::string>()).size(), 3u);
  EXPECT_EQ(e["category"], "Pens");

  fs::remove(src);  // the re-send reads the library copy, not the art folder
  // The stored job decides the source, so the unusable path does no harm.
  auto again = send({{"snapshot_job_id", e["id"]}, {"preset_id", "p1"}, {"path", "ignored"}});
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_NE(again.body["entry"]["id"], e["id"]);
  EXPECT_EQ(again.body["entry"]["original_path"], src.string());
  // p1 is assigned to Mugs only, so Pens can only have come from the stored job.
  EXPECT_EQ(again.body["entry"]["category"], "Pens");  // the earlier job's part
  EXPECT_EQ(jobs().size(), 2u);
}

TEST_F(ProcessFile, TheRipPdfHookChoosesWhatIsSentForThePreset) {
  const fs::path src = art_pdf("Design.pdf");
  const fs::path compiled = test::pages_pdf(ta_.base_dir() / "compiled-at-998.pdf", 2, test::PageDef{});
  std::string asked_preset;
  // The hook captures locals by reference, which works because the send below finishes before they
  // go out of scope.
  app().service<RipPdfHook>()->rip_pdf = [&](const fs::path& file, const Json& preset) {
    asked_preset = util::get_text(preset, "id");
    return file == src ? compiled : file;
  };
  auto r = send({{"path", src.string()}, {"preset_id", "p1"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(asked_preset, "p1");
  // The art file has one page and the compiled one has two, so the count shows which was sent.
  // Name and original path must still be those of the art file.
  EXPECT_EQ(r.body["page_count"], 2);  // the compiled copy went to the RIP
  EXPECT_EQ(r.body["original_filename"], "Design.pdf");
  EXPECT_EQ(r.body["entry"]["original_path"], src.string());
}

TEST_F(ProcessFile, RefusalsInTheirOrderWriteNothing) {
  const fs::path ok = art_pdf("ok.pdf");
  test::write_file(art / "notes.txt", "hello");
  fs::create_directories(ta_.base_dir() / "elsewhere");
  const fs::path outside = test::pages_pdf(ta_.base_dir() / "elsewhere" / "x.pdf", 1);
  // The link lies in the art folder but leads out of it. The target decides, so it gets the same
  // 403 as the outside file itself.
  fs::create_symlink(outside, art / "link.pdf");
  struct Case {
    Json body;
    int status;
    std::string error;
  } cases[] = {
      {{{"path", ""}, {"preset_id", "p1"}}, 400, tr("err_pdf_file_not_found")},
      {{{"path", art.string()}, {"preset_id", "p1"}}, 400, tr("err_pdf_file_not_found")},
      {{{"path", (art / "none.pdf").string()}, {"preset_id", "p1"}}, 400, tr("err_pdf_file_not_found")},
      {{{"path", (art / "notes.txt").string()}, {"preset_id", "p1"}}, 400, tr("error_invalid_pdf")},
      {{{"path", outside.string()}, {"preset_id", "p1"}}, 403, tr("err_not_in_art_folder")},
      {{{"path", (art / "link.pdf").string()}, {"preset_id", "p1"}}, 403, tr("err_not_in_art_folder")},
      {{{"path", ok.string()}, {"preset_id", "P1"}}, 400, tr("error_unknown_preset")},
      {{{"path", ok.string()}, {"preset_id", "hidden"}}, 400, tr("err_preset_hidden_unavailable")},
      {{{"path", ok.string()}, {"preset_id", "two"}}, 400, tr("err_no_printer_folder_for_media")},
      {{{"snapshot_job_id", "nope"}, {"preset_id", "p1"}}, 404, tr("err_original_job_not_found")},
  };
  // Some rows fix details as well: a directory is no file, preset ids are case-sensitive ("P1" is
  // unknown), and "two" without a part finds no printer folder.
  for (const auto& c : cases) {
    auto r = send(c.body);
    EXPECT_EQ(r.status, c.status) << c.body.dump() << ": " << r.raw;
    // The sentence and its code, nothing else.
    EXPECT_EQ(r.body.value("error", ""), c.error) << c.body.dump();
    EXPECT_FALSE(r.body.value("code", "").empty()) << r.raw;
    EXPECT_EQ(r.body.size(), 2u) << r.raw;
  }
  // None of these refusals leaves a row, unlike the refusal for a missing resolution, which is
  // recorded as failed.
  EXPECT_TRUE(jobs().empty());
  EXPECT_TRUE(fs::is_empty(hot));
}

// A preset without a known resolution takes nothing, and the refused send is on the Jobs page
// with the sentence that names where to set it.
TEST_F(ProcessFile, APresetWithoutAResolutionIsRefusedAndRecordedAsFailed) {
  const fs::path ok = art_pdf("ok.pdf");
  // The file, the part and the hot folder of this preset are all in order, so the resolution is
  // the one thing left to refuse.
  auto r = send({{"path", ok.string()}, {"preset_id", "nores"}});
  EXPECT_EQ(r.status, 400) << r.raw;
  EXPECT_EQ(r.body.value("error", ""), core::fill(tr("err_preset_no_resolution_set_full"), Json{{"name", "No res"}}));
  EXPECT_FALSE(r.body.value("code", "").empty()) << r.raw;
  EXPECT_EQ(r.body.size(), 2u) << r.raw;
  const auto rows = jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  // error_message is kept in a stored form that reason_text turns into a sentence, and in English
  // it must read exactly as the reply did.
  EXPECT_EQ(web::reason_text(app(), rows[0]["error_message"].get<std::string>(), "en"), r.body["error"]);
  EXPECT_EQ(rows[0]["filename"], "ok.pdf");
  EXPECT_EQ(rows[0]["preset_name"], "No res");
  EXPECT_EQ(rows[0]["original_path"], ok.string());
  EXPECT_TRUE(fs::is_empty(hot));
}

TEST_F(ProcessFile, AFileStillBeingCopiedIsRefusedAndAnInvalidOneRecordedAsFailed) {
  // Both signs of an unfinished copy are needed: a recent change and no end marker.
  test::write_file(art / "half.pdf", "%PDF-1.4\n" + std::string(100, 'x'));  // fresh, no end marker
  auto r = send({{"path", (art / "half.pdf").string()}, {"preset_id", "p1"}});
  EXPECT_EQ(r.status, 409) << r.raw;
  EXPECT_EQ(r.body["error"], tr("error_file_still_copying"));
  EXPECT_TRUE(jobs().empty());

  test::write_file(art / "bad.pdf", "not a pdf at all %%EOF");
  // With an old date and an end marker the file passes the copying check, and it fails later, when
  // it is read as a PDF. That failure is recorded, while the 409 above was not.
  fs::last_write_time(art / "bad.pdf", fs::file_time_type::clock::now() - 600s);
  r = send({{"path", (art / "bad.pdf").string()}, {"preset_id", "p1"}});
  EXPECT_EQ(r.status, 400);
  auto rows = jobs();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "failed");
  EXPECT_EQ(web::reason_text(app(), rows[0]["error_message"].get<std::string>(), "en"), r.body["error"]);
  EXPECT_EQ(rows[0]["original_path"], (art / "bad.pdf").string());
}

// An art file the disk or share does not let be read (its look, or its read) is told as such, 503,
// never taken for a file not there nor for one still being copied; nothing is sent or recorded.
TEST_F(ProcessFile, AnArtFileThatCannotBeReadIsToldNotTakenForNone) {
  const fs::path src = art_pdf("Mug.pdf");
  // The callback is run for the ways of failing that the helper knows, with how naming the current
  // one in the trace.
  test::while_unreadable(ta_.faults(), src, [&](const std::string& how) {
    SCOPED_TRACE(how);
    const auto r = send({{"path", src.string()}, {"preset_id", "p1"}});
    EXPECT_EQ(r.status, 503) << r.raw;
    EXPECT_EQ(r.body["code"], "art_file_unreadable");
    EXPECT_EQ(r.body["error"], tr("err_art_file_unreadable"));
    EXPECT_TRUE(jobs().empty());
    EXPECT_TRUE(fs::is_empty(hot));
  });
  // The two sends mark the limits of the 503: a missing file is still a 400, and the same art file
  // goes through once it can be read.
  EXPECT_EQ(send({{"path", (art / "none.pdf").string()}, {"preset_id", "p1"}}).status, 400) << "a file not there";
  EXPECT_EQ(send({{"path", src.string()}, {"preset_id", "p1"}}).status, 200);
}

TEST_F(ProcessFile, AnUnreachableHotFolderSendsLocallyAndAStoredSourceMustExist) {
  const fs::path src = art_pdf("cup.pdf");
  auto r = send({{"path", src.string()}, {"preset_id", "away"}});
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body["destination"], "local");
  // The reply keeps the field name onyx_folder although the files went to the local folder.
  EXPECT_EQ(r.body["onyx_folder"], (app().paths.base_dir / "ProcessedPDFs").string());

  // Deletes the library copy while the art file stays. The re-send must answer 404 and not fall
  // back to the art file.
  fs::remove(r.body["source_path"].get<std::string>());
  auto again = send({{"snapshot_job_id", r.body["id"]}, {"preset_id", "p1"}});
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body["error"], tr("err_source_snapshot_missing"));
}

}  // namespace
}  // namespace tollmark::jobs
