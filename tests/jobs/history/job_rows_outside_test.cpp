// Job rows are only texts: a row written by an imported database (or any writer of the database)
// may name any file of the PC. Through HTTP, every route that sends, deletes, bins or renames a
// job's files must leave a file outside the program's folders alone, and say so.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "jobs/jobs_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using test::Reply;
using test::write_file;

// True when `failed` lists something and every entry names the file `real` (however spelt).
bool names_only(const Json& failed, const fs::path& real) {
  if (!failed.is_array() || failed.empty()) return false;
  for (const auto& f : failed)
    if (!f.is_string() || fs::weakly_canonical(f.get<std::string>()) != real) return false;
  return true;
}

class JobRowsOutside : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    setenv("XDG_DATA_HOME", trash_home_.path().c_str(), 1);
    app().settings.set("isi_output_folder", out().string());
    app().settings.set("media_printer_folders", Json{{"Mugs", printer().string()}});
    app().settings.set("presets", Json::array({Json{{"name", "Shiny"}, {"folder", hot().string()}}}));
    fs::create_directories(out());
    fs::create_directories(printer());
    fs::create_directories(hot());
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  fs::path out() const { return ta_.base_dir() / "rip-out"; }
  fs::path printer() const { return ta_.base_dir() / "printer"; }
  fs::path hot() const { return ta_.base_dir() / "hot"; }

  // The ways a recorded path can lead outside: a plain path elsewhere on the PC, a path that
  // climbs out of an owned folder, a link inside an owned folder that leads out, and a file of the
  // program folder itself (where the settings and their secrets live).
  struct Victim {
    const char* name;
    fs::path recorded;  // what the row says
    fs::path real;      // the file that must survive
  };
  std::vector<Victim> victims() {
    const fs::path elsewhere = elsewhere_.path() / "Card__tmj.isi";
    write_file(elsewhere, "precious");
    const fs::path linked = elsewhere_.path() / "linked" / "Card__tmj.isi";
    write_file(linked, "precious");
    fs::remove(hot() / "Card__tmj.pdf");
    fs::create_symlink(linked, hot() / "Card__tmj.pdf");
    const fs::path secret = ta_.base_dir() / "Card__tmj.cfg";
    write_file(secret, "precious");
    const fs::path climbing = hot() / fs::relative(elsewhere, hot());
    return {{"elsewhere", elsewhere, elsewhere},
            {"climbing", climbing, elsewhere},
            {"link", hot() / "Card__tmj.pdf", linked},
            {"program folder", secret, secret}};
  }

  // One job "j" whose every path column names `path` (its artwork too when `as_artwork`: the
  // clean-up never touches a job's own artwork, so it is asked for by the downloads only).
  void job_naming(const fs::path& path, bool as_artwork = false) {
    auto conn = db::get_db(app());
    conn.execute("DELETE FROM jobs");
    const std::string p = path.string();
    const std::string list = Json::array({p}).dump();
    insert_job({{"id", "j"}, {"timestamp", local_ago(90000)}, {"filename", "Card.pdf"}, {"category", "Mugs"},
                {"isi_path", p}, {"output_path", p}, {"source_path", p}, {"original_path", as_artwork ? p : ""},
                {"split_output_paths", list}, {"split_isi_paths", list}});
  }

  test::TempDir trash_home_;
  test::TempDir elsewhere_;
};

TEST_F(JobRowsOutside, EveryFileRouteLeavesAPathOutsideAloneAndReportsIt) {
  serve();
  for (const auto& v : victims()) {
    SCOPED_TRACE(v.name);
    const Json failed = Json::array({v.recorded.string()});
    const fs::path real = fs::canonical(v.real);

    job_naming(v.recorded, true);
    for (const char* field : {"source_path", "isi_path", "original_path", "split_isi&index=0"}) {
      auto res = ta_.client()->Get(std::string("/api/jobs/j/download-file?field=") + field);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 403) << field;
      EXPECT_EQ(res->body.find("precious"), std::string::npos) << field;
      EXPECT_EQ(Json::parse(res->body)["error"], t("err_file_outside_program_folders")) << field;
    }

    Reply deleted = call("DELETE", "/api/jobs/j");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body["failed"], failed) << deleted.body.dump();

    job_naming(v.recorded);
    Reply bulk = call("POST", "/api/jobs/bulk-delete", R"({"ids": ["j"]})");
    EXPECT_EQ(bulk.body["deleted"], 1);
    EXPECT_EQ(bulk.body["failed"], failed) << bulk.body.dump();

    job_naming(v.recorded);
    Reply removed = call("POST", "/api/jobs/j/remove", R"({"force": true})");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body["isi_removed"], 0);
    EXPECT_TRUE(names_only(removed.body["failed"], real)) << removed.body.dump();

    job_naming(v.recorded);
    Reply dry = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["j"], "dry_run": true})");
    EXPECT_EQ(dry.body["freed_bytes"], 0) << dry.body.dump();
    Reply cleaned = call("POST", "/api/jobs/files-delete", R"({"job_ids": ["j"]})");
    EXPECT_EQ(cleaned.body["deleted"], Json::array({"j"}));
    EXPECT_EQ(cleaned.body["freed_bytes"], 0);
    EXPECT_TRUE(names_only(cleaned.body["failed"], real)) << cleaned.body.dump();

    job_naming(v.recorded);
    Reply renamed = call("PUT", "/api/jobs/j/rename", R"({"new_name": "Other.pdf"})");
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.body["renamed_files"], Json::array());

    EXPECT_EQ(test::read_text(v.real), "precious");
    const fs::path trash = trash_home_.path() / "Trash" / "files";
    EXPECT_TRUE(!fs::exists(trash) || fs::is_empty(trash)) << "nothing went to the recycle bin";
    if (fs::exists(trash))
      for (const auto& e : fs::directory_iterator(trash)) ADD_FAILURE() << e.path();
  }
}

TEST_F(JobRowsOutside, FilesInsideTheProgramsFoldersAreStillServedAndDeleted) {
  write_file(out() / "Card__tmj.isi", "ripped");
  write_file(printer() / "Card__tmj.isi", "copy");
  write_file(hot() / "Card__tmj.pdf", "prepared");
  fs::create_directories(ta_.base_dir() / "ProcessedPDFs");
  const fs::path source = ta_.base_dir() / "ProcessedPDFs" / "Card.pdf";
  write_file(source, "source");
  insert_job({{"id", "j"}, {"timestamp", local_ago(90000)}, {"filename", "Card.pdf"}, {"category", "Mugs"},
              {"isi_path", (out() / "Card__tmj.isi").string()}, {"output_path", (hot() / "Card__tmj.pdf").string()},
              {"source_path", source.string()}});
  serve();
  auto res = ta_.client()->Get("/api/jobs/j/download-file?field=isi_path");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "ripped");
  res = ta_.client()->Get("/api/jobs/j/download-file?field=source_path");
  EXPECT_EQ(res->body, "source");

  Reply removed = call("POST", "/api/jobs/j/remove", R"({"force": true})");
  EXPECT_EQ(removed.body["isi_removed"], 2) << removed.body.dump();
  EXPECT_EQ(removed.body["failed"], Json::array());
  EXPECT_FALSE(fs::exists(out() / "Card__tmj.isi"));
  EXPECT_FALSE(fs::exists(printer() / "Card__tmj.isi"));
  EXPECT_FALSE(fs::exists(hot() / "Card__tmj.pdf"));
}

TEST_F(JobRowsOutside, AJobIdNeverNamesAFolderOutsideItsSnapshotFolder) {
  const fs::path processed = ta_.base_dir() / "ProcessedPDFs";
  write_file(processed / "Library" / "keep.txt", "library");
  write_file(processed / "RipSnapshots" / "keep.txt", "snapshots");
  write_file(processed / "RipSnapshots" / "old" / "a.pdf", "old copy");
  serve();
  {
    auto conn = db::get_db(app());
    core::Transaction tx(conn);
    for (const char* id : {"..", ".", "../..", "old"})
      conn.execute("INSERT INTO jobs (id, timestamp, filename, status) VALUES (?, '2026-01-01', 'x', 'ok')", {id});
    tx.commit();
  }
  Reply r = call("POST", "/api/jobs/bulk-delete", R"({"ids": ["..", ".", "../..", "old"]})");
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["deleted"], 4);
  EXPECT_TRUE(fs::exists(processed / "Library" / "keep.txt"));
  EXPECT_TRUE(fs::exists(processed / "RipSnapshots" / "keep.txt"));
  EXPECT_TRUE(fs::exists(ta_.base_dir()));
  EXPECT_FALSE(fs::exists(processed / "RipSnapshots" / "old")) << "a job's own old snapshot folder still goes";
}

}  // namespace
}  // namespace tollmark::jobs
