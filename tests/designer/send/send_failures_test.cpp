// A send through HTTP when parts of it fail: a design that cannot be kept (a copy in the way, a
// folder's sync that fails) still sends its PDF, a library that cannot store it or a record that
// cannot be written fails the job and leaves no send behind, kept files are copied, times and all,
// where no hard link can be made, a print document that fails while it is drawn fails its compile
// or send naming the field, and art far beyond the page is refused before any job while a failed
// job leaves the worker going.
#include <sys/stat.h>

#include "designer/files.hpp"
#include "support/temp_dir.hpp"
#include "designer/send/send_records.hpp"
#include "jobs/art_folders/process_file_route.hpp"
#include "send_fixture.hpp"
#include "support/log_capture.hpp"

namespace tollmark::test {
namespace {

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

size_t send_rows(core::App& app) {
  auto conn = app.db.connect();
  return conn.query("SELECT name FROM sqlite_master WHERE name = 'designer_sends'").empty()
             ? 0
             : conn.query("SELECT * FROM designer_sends").size();
}

TEST_F(SendTest, ADesignThatCannotBeKeptStillSendsItsPdf) {
  app().service<jobs::ProcessFileOptions>()->settle_s = 0.05;
  start();
  const std::string id = design();
  const fs::path sends = data_root() / "sends";
  const auto sent_design = [&] {  // a send's folder (or its staging) holding its record
    for (const auto& name : names_in(sends))
      if (fs::exists(sends / name / "send.json")) return true;
    return false;
  };
  const struct {
    const char* what;
    std::function<void()> fault;
  } cases[] = {
      // No link can be made, and the copy finds a folder where it should go.
      {"a copy in the way", [&] {
         ta_.faults().before_link([](const fs::path&, const fs::path& dst) {
           fs::create_directories(dst / "in-the-way");
           return EXDEV;
         });
       }},
      // The folder of the layer's tiles, linked into the send's, is not synced.
      {"the kept tiles' folder not synced", [&] {
         ta_.faults().before_folder_sync([&](const fs::path& dir) {
           return dir.parent_path().filename() == "tiles" && dir.string().starts_with(sends.string()) ? EIO : 0;
         });
       }},
      // The sends' folder is not synced once the send's folder took its name.
      {"the send's new name not synced", [&] {
         ta_.faults().before_folder_sync([&](const fs::path& dir) { return dir == sends && sent_design() ? EIO : 0; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    c.fault();
    Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc()));
    ta_.faults().before_link(nullptr);
    ta_.faults().before_folder_sync(nullptr);
    ASSERT_EQ(job["state"], "done") << job.dump();
    const std::string send_id = job["result"]["send_id"];
    EXPECT_TRUE(log.contains("the design could not be kept; the PDF alone is sent")) << log.text();
    EXPECT_EQ(names_in(sends), std::vector<std::string>{}) << "no send folder, no staging left";

    auto rows = app().db.connect().query("SELECT library_path FROM designer_sends WHERE id = ?", {send_id});
    ASSERT_EQ(rows.size(), 1u);
    const std::string library_path = rows[0]["library_path"];
    EXPECT_EQ(read_text(library_path).rfind("%PDF", 0), 0u);
    // The RIP gets the stored PDF: there is no kept design to compile at its resolution.
    auto r = call("POST", "/api/process-file", Json{{"path", library_path}, {"preset_id", "fine"}}.dump());
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(read_text(r.body.value("source_path", "")), read_text(library_path));
  }
}

TEST_F(SendTest, ASendThatCannotBeStoredOrRecordedFailsAndLeavesNothing) {
  start();
  const std::string id = design();
  const fs::path library = app().paths.base_dir / "ProcessedPDFs" / "Library";
  struct Case {
    const char* what;
    std::function<void()> break_it, mend_it;
    const char* code = "failed";  // the job's error code
  } cases[] = {
      {"the library folder is a file",
       [&] {
         fs::create_directories(library.parent_path());
         std::ofstream(library) << "not a folder";
       },
       [&] { fs::remove(library); },
       // The library's copy is a write that failed, as any other.
       "not_saved"},
      {"the temporary folder is a file",
       [&] {
         fs::remove_all(app().paths.base_dir / "_temp");
         std::ofstream(app().paths.base_dir / "_temp") << "not a folder";
       },
       [&] { fs::remove(app().paths.base_dir / "_temp"); },
       // A folder that cannot be made is a write that failed.
       "not_saved"},
      {"the record is refused",
       [&] {
         designer::send_db(app()).exec(
             "CREATE TRIGGER refuse_sends BEFORE INSERT ON designer_sends BEGIN SELECT RAISE(ABORT, 'refused'); END");
       },
       [&] { app().db.connect().exec("DROP TRIGGER refuse_sends"); }},
  };
  for (const auto& c : cases) {
    c.break_it();
    Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc()));
    EXPECT_EQ(job["state"], "failed") << c.what << ": " << job.dump();
    EXPECT_EQ(job["error"]["code"], c.code) << c.what;
    EXPECT_EQ(send_rows(app()), 0u) << c.what;
    EXPECT_EQ(names_in(data_root() / "sends"), std::vector<std::string>{}) << c.what << ": no send folder, no staging";
    for (const auto& name : names_in(app().paths.base_dir / "_temp"))
      EXPECT_NE(name.rfind("designer-", 0), 0u) << c.what << ": " << name << " left behind";
    c.mend_it();
  }
  // Mended, the same request sends.
  Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc()));
  ASSERT_EQ(job["state"], "done") << job.dump();
  EXPECT_EQ(send_rows(app()), 1u);
  EXPECT_TRUE(fs::exists(data_root() / "sends" / job["result"]["send_id"].get<std::string>() / "send.json"));
}

// A send or compile whose files cannot be written: the job fails saying why (a full disk, or a
// write refused), never "an unexpected error", and leaves no send behind.
TEST_F(SendTest, AJobWhoseWritesFailSaysTheDiskIsFullOrTheFileWasNotSaved) {
  start();
  const std::string id = design();
  const std::string compile_body = R"({"print_doc":)" + print_doc() + "}";
  for (const std::string route : {"/send", "/compile"}) {
    for (int error : {ENOSPC, EROFS, EIO}) {
      SCOPED_TRACE(route + " " + std::to_string(error));
      ta_.faults().fail_writes_under(app().paths.base_dir, error);
      Json job = run("/api/designer/docs/" + id + route, route == "/send" ? send_body(print_doc()) : compile_body);
      ta_.faults().stop_failing();
      EXPECT_EQ(job["state"], "failed") << job.dump();
      EXPECT_EQ(job["error"]["code"], error == ENOSPC ? "disk_full" : "not_saved") << job.dump();
      EXPECT_EQ(send_rows(app()), 0u);
      EXPECT_EQ(names_in(data_root() / "sends"), std::vector<std::string>{});
    }
  }
}

TEST_F(SendTest, KeptFilesAreCopiedWithTheirTimesWhereNoLinkCanBeMade) {
  start();
  const std::string id = design();
  const fs::path tile = data_root() / "docs" / id / *designer::tile_rel("t", "0_0");
  const auto stamp = fs::last_write_time(tile) - std::chrono::hours(50);
  fs::last_write_time(tile, stamp);
  int refused = 0;
  ta_.faults().before_link([&refused](const fs::path&, const fs::path&) {
    ++refused;
    return EXDEV;
  });
  Json job = run("/api/designer/docs/" + id + "/send", send_body(print_doc()));
  ASSERT_EQ(job["state"], "done") << job.dump();
  const fs::path kept = data_root() / "sends" / job["result"]["send_id"].get<std::string>() / *designer::tile_rel("t", "0_0");
  struct stat a {}, b {};
  ASSERT_EQ(::stat(tile.c_str(), &a), 0);
  ASSERT_EQ(::stat(kept.c_str(), &b), 0);
  EXPECT_GE(refused, 1);
  EXPECT_NE(a.st_ino, b.st_ino);
  EXPECT_EQ(b.st_nlink, 1u);
  EXPECT_EQ(read_text(kept), read_text(tile));
  EXPECT_EQ(fs::last_write_time(kept), stamp);
  EXPECT_EQ(names_in(kept.parent_path()), std::vector<std::string>{kept.filename().string()}) << "no temporary copy left";
}

TEST_F(SendTest, ADocumentThatFailsWhileItIsDrawnNamesTheField) {
  start();
  const std::string id = design();
  // It passes the check, but the design holds no placed PDF of that place id.
  const std::string doc =
      R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[)"
      R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,)"
      R"("x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5}],"plates":{}})";
  for (const char* route : {"/compile", "/send"}) {
    const std::string body = std::string(route) == "/send" ? send_body(doc) : R"({"print_doc":)" + doc + "}";
    Json job = run("/api/designer/docs/" + id + route, body);
    EXPECT_EQ(job["state"], "failed") << route << ": " << job.dump();
    EXPECT_EQ(job["error"]["code"], "invalid") << route;
    EXPECT_EQ(job["error"]["field"], "print_doc.layers[0].place") << route;
  }
  EXPECT_EQ(send_rows(app()), 0u);
  EXPECT_EQ(names_in(data_root() / "sends"), std::vector<std::string>{});
  EXPECT_EQ(names_in(data_root() / "docs" / id / "compiled"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tollmark::test

namespace tollmark::test {
namespace {

// Art far beyond the page: x near 1e20 (the seam's copies could not be counted), y near 1e20 (a form
// box no reader holds), art across more than 100000 widths of a narrow page, and the few bytes of a
// tiny page whose plate path the seam would copy some 50000 times. Each is refused before a job is
// queued; a job that fails while it is drawn fails alone, and the worker goes on.
TEST_F(SendTest, ArtFarBeyondThePageIsRefusedAndTheWorkerGoesOnAfterAFailedJob) {
  start();
  const std::string id = design();
  const std::string url = "/api/designer/docs/" + id + "/compile";
  const auto vector_doc = [](const std::string& d, const std::string& width) {
    return R"({"format":"quarvel-designer-print","version":3,"width_in":)" + width +
           R"(,"height_in":1,"layers":[{"id":"v","kind":"vector","items":[{"d":")" + d +
           R"(","fill":{"c":0,"m":0,"y":0,"k":100}}]}],"plates":{}})";
  };
  struct Case {
    std::string doc, field;
  } cases[] = {
      {vector_doc("M 99999999999999999990 0 L 99999999999999999991 1 Z", "2"), "print_doc.layers[0].items[0].d"},
      {vector_doc("M 0 99999999999999999990 L 1 99999999999999999991 Z", "2"), "print_doc.layers[0].items[0].d"},
      {vector_doc("M 0 0 L 2 1 Z", "0.00001"), "print_doc.layers[0].items[0].d"},
      {R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[],)"
       R"("plates":{"white":[{"d":"M 0 0 l 600 0 l 600 1 Z","tint":100}]}})",
       "print_doc.plates.white[0].d"},
      {test::read_file(fs::path(TOLLMARK_SOURCE_DIR) / "fuzz/seeds/print_compile/tiny_page_wide_plate.json").value(),
       "print_doc.plates.white[0].d"},
  };
  for (const Case& c : cases) {
    auto r = call("POST", url, R"({"print_doc":)" + c.doc + "}");
    EXPECT_EQ(r.status, 400) << c.doc << "\n" << r.raw;
    EXPECT_EQ(r.body.value("code", ""), "invalid") << c.doc;
    EXPECT_EQ(r.body.value("field", ""), c.field) << c.doc;
  }
  // It passes the check but fails while it is drawn (no such placed PDF); the next compile runs.
  const std::string missing_place =
      R"({"format":"quarvel-designer-print","version":3,"width_in":2,"height_in":1,"layers":[)"
      R"({"id":"p","kind":"pdf","place":"0123456789abcdef0123456789abcdef","page":1,)"
      R"("x_in":0.5,"y_in":0.25,"width_in":0.5,"height_in":0.5}],"plates":{}})";
  Json failed = run(url, R"({"print_doc":)" + missing_place + "}");
  EXPECT_EQ(failed["state"], "failed") << failed.dump();
  EXPECT_EQ(failed["error"]["field"], "print_doc.layers[0].place");
  Json next = run(url, R"({"print_doc":)" + print_doc() + "}");
  EXPECT_EQ(next["state"], "done") << next.dump();
}

}  // namespace
}  // namespace tollmark::test
