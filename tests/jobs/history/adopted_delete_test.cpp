// Deleting adopted rows with their file in a printer folder, through HTTP.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "jobs/jobs_fixture.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// Sends ids to POST /api/adopted/delete and checks the outcome in three places: the result for
// each item in the reply, the rows in the job table, and the files on disk. Files and rows are
// laid out first with file() and adopted(), then serve() is called and the request sent. SetUp
// creates folder_ but does not configure it, so a test must put it in media_printer_folders before
// a delete inside it can succeed.
class AdoptedDelete : public test::JobsRouteTest {
 protected:
  void SetUp() override {
    JobsRouteTest::SetUp();
    folder_ = beside_.path() / "printer" / "Mugs";  // beside the program folder, never inside it
    fs::create_directories(folder_);
  }
  // The stream is a temporary that closes at the end of its statement, so no handle of the test's
  // own is left on the file when the delete runs.
  fs::path file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "isi";
    return p;
  }
  void adopted(const std::string& id, const std::string& path, const std::string& name = "Old.isi") {
    insert_job({{"id", id}, {"filename", name}, {"adopted", 1}, {"adopted_path", path}});
  }
  test::TempDir beside_;
  fs::path folder_;
};

// A is sent twice but answered once, in first-seen order: eight ids give seven results, two
// deleted (A and E) and five failed. One refused item does not stop the ones after it.
TEST_F(AdoptedDelete, EachItemIsCheckedThenItsFileAndRowGo) {
  app().settings.set("media_printer_folders", Json{{"Mugs", folder_.string()}});
  const fs::path ok = file(folder_ / "Old.isi");
  const fs::path outside = file(ta_.base_dir() / "elsewhere" / "Far.isi");
  const fs::path ours = file(folder_ / "Ours.isi");
  adopted("A", ok.string());
  adopted("B", "");
  adopted("C", outside.string(), "Far.isi");
  adopted("D", ours.string(), "Ours.isi");
  insert_job({{"id", "J"}, {"isi_path", ours.string()}});  // a job ripped through the system owns it
  // No file is created for this row. A file that is already gone counts as a successful delete, so
  // E's row goes and its code stays empty.
  adopted("E", (folder_ / "Gone.isi").string(), "Gone.isi");
  serve();
  auto r = call("POST", "/api/adopted/delete", Json{{"ids", {"A", "A", "B", "C", "D", "E", "J", "nope"}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["deleted"], 2);
  EXPECT_EQ(r.body["failed"], 5);
  const Json& items = r.body["results"];
  ASSERT_EQ(items.size(), 7u);
  const std::pair<std::string, std::string> want[] = {{"A", ""},          {"B", "no_path"},  {"C", "outside_folder"},
                                                      {"D", "owned_by_job"}, {"E", ""},      {"J", "not_adopted"},
                                                      {"nope", "job_not_found"}};
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i]["id"], want[i].first);
    EXPECT_EQ(items[i]["code"], want[i].second) << want[i].first;
    EXPECT_EQ(items[i]["ok"], want[i].second.empty());
  }
  EXPECT_EQ(items[2]["message"], "That path is not inside a configured printer folder.");
  EXPECT_EQ(items[2]["filename"], "Far.isi");
  // An unknown id still gets a result, with an empty filename because there is no row to take one
  // from.
  EXPECT_EQ(items[6]["filename"], "");
  EXPECT_FALSE(fs::exists(ok));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(ours));
  EXPECT_TRUE(job_row("A").is_null());
  EXPECT_TRUE(job_row("E").is_null());
  EXPECT_FALSE(job_row("C").is_null());
  EXPECT_FALSE(job_row("J").is_null());
}

TEST_F(AdoptedDelete, NoPrinterFolderOrAFileHeldOpenKeepsTheRow) {
  const fs::path held = file(folder_ / "Held.isi");
  adopted("A", held.string(), "Held.isi");
  serve();
  auto r = call("POST", "/api/adopted/delete", Json{{"ids", {"A"}}});
  EXPECT_EQ(r.body["results"][0]["code"], "outside_folder");  // no printer folder configured
  app().settings.set("media_printer_folders", Json{{"Mugs", folder_.string()}});
  const fs::path ready = ta_.base_dir() / "ready";
  // The background shell opens the file for appending on descriptor 3, creates the ready marker,
  // then keeps the descriptor for three seconds. The marker comes after the open, so seeing it
  // proves the file is held.
  const std::string cmd = "sh -c 'exec 3>>\"" + held.string() + "\"; touch \"" + ready.string() + "\"; sleep 3' &";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Waits up to 300 times 10 ms. The request below has to arrive while the shell is still
  // sleeping, or nothing holds the file any more.
  for (int i = 0; i < 300 && !fs::exists(ready); ++i) usleep(10000);
  r = call("POST", "/api/adopted/delete", Json{{"ids", {"A"}}});
  ASSERT_EQ(r.status, 200);
  // On Linux an open file can be unlinked, so this code depends on the program looking for other
  // holders before it deletes.
  EXPECT_EQ(r.body["results"][0]["code"], "delete_in_use");
  EXPECT_EQ(r.body["results"][0]["message"],
            "Could not delete Held.isi. The printer may have it open, or the file may be read only.");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_FALSE(job_row("A").is_null());
  // A missing list, an empty one, a string in place of a list and a body that is not JSON all get
  // the same 400 and sentence.
  for (const char* body : {"{}", "{\"ids\": []}", "{\"ids\": \"A\"}", "not json"}) {
    auto bad = call("POST", "/api/adopted/delete", std::string(body));
    EXPECT_EQ(bad.status, 400) << body;
    EXPECT_EQ(bad.body["error"], t("err_no_ids_provided")) << body;
  }
}

// A file that will not go (here a folder with something in it under the recorded name) puts the
// row back as it was, every column and its place among the rows.
TEST_F(AdoptedDelete, AFileThatCannotBeRemovedPutsItsRowBack) {
  app().settings.set("media_printer_folders", Json{{"Mugs", folder_.string()}});
  const fs::path stuck = folder_ / "Stuck.isi";
  // Creating the inner file makes Stuck.isi a directory that is not empty, which a plain remove
  // refuses.
  file(stuck / "inside");
  insert_job({{"id", "A"}, {"filename", "Stuck.isi"}, {"adopted", 1}, {"adopted_path", stuck.string()}, {"notes", "keep"}});
  // B is inserted after A so that order shows: if A came back under a new rowid, it would sort
  // behind B.
  insert_job({{"id", "B"}, {"filename", "Later.pdf"}});
  const Json before = job_row("A");
  const auto order = [&] { return app().db.connect().query("SELECT id FROM jobs ORDER BY rowid"); };
  const auto order_before = order();
  serve();
  auto r = call("POST", "/api/adopted/delete", Json{{"ids", {"A"}}});
  ASSERT_EQ(r.status, 200) << r.body.dump();
  EXPECT_EQ(r.body["results"][0]["ok"], false) << r.body.dump();
  EXPECT_FALSE(r.body["results"][0]["code"].get<std::string>().empty()) << r.body.dump();
  EXPECT_EQ(r.body["deleted"], 0);
  EXPECT_EQ(job_row("A"), before);
  EXPECT_EQ(order(), order_before) << "the row keeps its place";
  EXPECT_TRUE(fs::exists(stuck / "inside"));
}

}  // namespace
}  // namespace tollmark::jobs
