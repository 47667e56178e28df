// Listing art folders: first-page sizes and their cache, which entries are listed, copying and job
// marks, the folder's group record, and whether a file is ready to send.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app.hpp"
#include "db/records_fixture.hpp"
#include "jobs/art_folders/pdf_at.hpp"
#include "platform/file_system.hpp"
#include "rip/submit/art_files.hpp"
#include "support/faulty_file_system.hpp"
#include "support/log_capture.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "util/time.hpp"

namespace tollmark::jobs {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the order of the records, so the comparisons below check sorting as well as content.
std::vector<std::string> names(const Json& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r["name"].get<std::string>());
  return out;
}

using test::pdf_at;

// Moves the modification time back from the present, which lets the tests cover age limits without
// waiting.
void set_age(const fs::path& p, std::chrono::seconds age) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

TEST(ArtPageSize, MediaBoxInInchesWhateverItsCornerOrderAndRotation) {
  test::TempDir dir;
  test::PageDef plain;
  test::PageDef reversed;
  // The corners are given in reverse, which PDF allows. The size has to come from the distance
  // between them: 612 / 72 = 8.5 and 792 / 72 = 11 inches, never negative.
  reversed.media = test::Rect{612, 792, 0, 0};
  test::PageDef rotated;
  // Rotation is not applied to the size: the page still reports 8.5 wide and 11 high.
  rotated.rotate = 90;
  for (const auto& page : {plain, reversed, rotated}) {
    auto size = rip::pdf_first_page_inches(test::one_page_pdf(dir.path() / "p.pdf", page).string());
    ASSERT_TRUE(size);
    EXPECT_EQ(size->height_in, 11.0);
    EXPECT_EQ(size->width_in, 8.5);
  }
  test::write_file(dir.path() / "broken.pdf", "%PDF-1.4 not really");
  EXPECT_FALSE(rip::pdf_first_page_inches((dir.path() / "broken.pdf").string()));
}

TEST(ArtPageSize, CacheAnswersUnchangedFilesPastTheDeadlineAndIsBounded) {
  test::TestApp t;
  test::TempDir dir;
  rip::ArtPageSizes cache(t.app());
  const std::string pdf = test::one_page_pdf(dir.path() / "a.pdf").string();
  // The 10 and 1.0 stand for the file's size and modification time as the caller saw them. They
  // need not match the real file; the cache merely compares them with what it stored for that
  // path.
  EXPECT_EQ(cache.lookup(pdf, 10, 1.0).width_in, 8.5);
  fs::remove(pdf);  // an unchanged entry is never reopened
  const double past = util::steady_seconds() - 1;  // the deadline is on the steady clock
  EXPECT_EQ(cache.lookup(pdf, 10, 1.0, past).width_in, 8.5);
  EXPECT_FALSE(cache.lookup(pdf, 11, 1.0, past).width_in);  // changed, deadline gone: no size, no store
  EXPECT_FALSE(cache.lookup(pdf, 11, 1.0).width_in);        // read now: unreadable, stored as such
  // The failed read replaced the older entry of the same path, so the count stays at one.
  EXPECT_EQ(cache.size(), 1u);

  // Paths that do not exist fill the cache cheaply, because an unreadable result is stored like
  // any other.
  for (size_t i = cache.size(); i < rip::ART_PAGE_SIZES_MAX; ++i) cache.lookup("/missing/" + std::to_string(i), 1, 1);
  EXPECT_EQ(cache.size(), rip::ART_PAGE_SIZES_MAX);
  cache.lookup("/missing/one-more", 1, 1);
  // The limit is tested before a new entry is stored, so the cache can hold one entry more than
  // the maximum.
  EXPECT_EQ(cache.size(), rip::ART_PAGE_SIZES_MAX + 1);
  // This lookup finds the limit exceeded, empties the whole cache and stores its own result, which
  // leaves one entry.
  cache.lookup("/missing/and-another", 1, 1);
  EXPECT_EQ(cache.size(), 1u);
}

TEST(ArtListing, ListsVisiblePdfsOneLevelDownNewestFirst) {
  test::TestApp t;
  test::TempDir dir;
  const fs::path root = dir.path() / "Art";
  // The extension matches in any case, so Label.PDF is listed. Names that start with a dot or a
  // dollar sign, the unfinished .part file and the text file are not.
  for (const char* name : {"Label.PDF", "old.pdf", ".proof.pdf", "$temp.pdf", "label.pdf.part", "notes.txt"})
    pdf_at(root / name);
  set_age(root / "old.pdf", 3600s);
  pdf_at(root / "apple" / "a.pdf");
  pdf_at(root / "Banana" / "b.pdf");
  test::write_file(root / "texts" / "x.txt", "x");
  // This file lies two levels down and is out of reach. Its folder "deep" then has nothing to show
  // and is left out, as are the folders with just text or hidden files.
  pdf_at(root / "deep" / "deeper" / "c.pdf");
  pdf_at(root / "$hidden" / "d.pdf");
  pdf_at(root / "onlyhidden" / ".e.pdf");

  auto listing = rip::art_scan_folder(t.app(), root.string());
  ASSERT_TRUE(listing);
  EXPECT_EQ(names((*listing)["files"]), (std::vector<std::string>{"Label.PDF", "old.pdf"}));
  EXPECT_EQ(names((*listing)["subfolders"]), (std::vector<std::string>{"Banana", "apple"}));
  const Json& f = (*listing)["files"][0];
  EXPECT_EQ(f["path"], (root / "Label.PDF").string());
  EXPECT_EQ(f["page_w_in"], 8.5);
  EXPECT_EQ(f["page_h_in"], 11.0);
  EXPECT_GT(f["size_bytes"].get<int64_t>(), 0);
  EXPECT_EQ((*listing)["subfolders"][1]["files"][0]["path"], (root / "apple" / "a.pdf").string());

  EXPECT_FALSE(rip::art_scan_folder(t.app(), (root / "nope").string()));
  // A path that names a file instead of a folder gives no listing, the same as a missing path.
  EXPECT_FALSE(rip::art_scan_folder(t.app(), (root / "old.pdf").string()));
  // A spent budget lists every file, without sizes for those not measured yet.
  pdf_at(root / "new.pdf");
  auto late = rip::art_scan_folder(t.app(), root.string(), -1);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["files"].size(), 3u);
  // The new file is the newest and so comes first. It was not there during the first scan, so no
  // stored size exists for it.
  EXPECT_TRUE((*late)["files"][0]["page_w_in"].is_null());
}

TEST(ArtAnnotate, CopyingByAgeOrChangeAndTheNewestLiveJob) {
  // The time is passed in, so the ages below are exact and the 60-second limit can be tested on
  // both sides.
  const double now = 1'000'000;
  auto file = [](const std::string& path, double modified, int64_t size = 100) {
    return Json{{"name", "x"}, {"path", path}, {"size_bytes", size}, {"modified", modified}};
  };
  Json files = Json::array({file("D:\\a.pdf", now - 59), file("D:\\b.pdf", now - 60), file("D:\\c.pdf", now + 30),
                            file("D:\\d.pdf", now - 1), file("D:\\e.pdf", now - 9999, 200),
                            file("c:/art/MUG.PDF", now - 9999)});
  Json previous = Json::array({file("D:\\d.pdf", now - 1), file("D:\\e.pdf", now - 9999, 100)});
  std::map<std::string, Json> jobs{{rip::art_job_key("C:\\Art\\Mug.pdf"), {{"at", "2026-01-02 10:00:00"}, {"status", "failed"}}}};
  rip::art_annotate(files, previous, jobs, now);
  // In order: 59 seconds old is copying, 60 is not, and a time in the future is. The fourth is 1
  // second old but unchanged since the previous listing, so it is not copying. The fifth is old
  // but grew from 100 to 200 bytes, so it is. The last is old and has no earlier record, so it is
  // not.
  const bool want[] = {true, false, true, false, true, false};
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i]["copying"], want[i]) << files[i].dump();
  // The job was stored under another spelling of the path. The key ignores case and the kind of
  // slash, which is why it is found.
  EXPECT_EQ(files[5]["ripped_at"], "2026-01-02 10:00:00");
  EXPECT_EQ(files[5]["job_status"], "failed");
  EXPECT_FALSE(files[0].contains("ripped_at"));
}

class ArtJobIndex : public test::RecordsTest {};

TEST_F(ArtJobIndex, NewestLiveJobPerPathWithEmptyRemovalStampsLive) {
  insert_job({{"id", "j1"}, {"timestamp", "2026-01-01 10:00:00"}, {"original_path", "C:\\Art\\Mug.pdf"}, {"status", "ok"}});
  insert_job({{"id", "j2"}, {"timestamp", "2026-01-03 10:00:00"}, {"original_path", "C:/art/mug.pdf"}, {"status", "sending"},
              {"removed_at", "2026-01-04 10:00:00"}});
  insert_job({{"id", "j3"}, {"timestamp", "2026-01-02 10:00:00"}, {"source_path", "C:\\Art\\Cup.pdf"}, {"status", "failed"},
              {"removed_at", ""}});
  auto index = rip::art_job_index(app());
  // The newer job j2 has the same path in another spelling but was removed, so the older j1 is the
  // answer.
  EXPECT_EQ(index[rip::art_job_key("c:/ART/Mug.PDF")]["at"], "2026-01-01 10:00:00");
  // This job has no original path and is found by its source path. Its empty removal stamp counts
  // as not removed.
  EXPECT_EQ(index[rip::art_job_key("C:\\Art\\Cup.pdf")]["status"], "failed");
}

TEST(ArtGroup, NameTargetAndStateFlags) {
  Json root = rip::art_group("E:\\", "ok");
  // The root of a drive has no last folder name, so the whole path serves as the name; the same
  // holds for a bare share further down.
  EXPECT_EQ(root["name"], "E:\\");
  EXPECT_EQ(root["target"], "E:\\");
  Json share = rip::art_group("\\\\server\\share\\art\\jobs", "unreachable", Json::array(), Json::array(), nullptr, "timed_out");
  EXPECT_EQ(share["name"], "jobs");
  // The target of a network path is server and share, without the folders below them.
  EXPECT_EQ(share["target"], "\\\\server\\share");
  // An unreachable folder with the code "timed_out" counts as still being scanned, while a pending
  // one does not.
  EXPECT_EQ(share["scanning"], true);
  EXPECT_EQ(rip::art_group("\\\\server\\share\\", "ok")["name"], "\\\\server\\share\\");
  EXPECT_EQ(share["missing"], false);
  Json pending = rip::art_group("D:\\Art", "pending");
  EXPECT_EQ(pending["scanning"], false);
  EXPECT_EQ(pending["missing"], false);
  EXPECT_EQ(rip::art_group("D:\\Art", "missing")["missing"], true);
  std::vector<std::string> keys;
  for (auto it = pending.begin(); it != pending.end(); ++it) keys.push_back(it.key());
  // The record keeps its keys in the order they were added, and that order is part of the check.
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "files", "subfolders", "missing", "state", "last_seen",
                                            "scanning", "code", "target"}));
}

TEST(ArtReadiness, AgeSettlingAndTheEndMarker) {
  test::TempDir dir;
  const fs::path done = test::write_file(dir.path() / "done.pdf", "%PDF-1.4\n...\n%%EOF\n");
  const fs::path cut = test::write_file(dir.path() / "cut.pdf", "%PDF-1.4\n" + std::string(5000, 'x'));
  const fs::path empty = test::write_file(dir.path() / "empty.pdf", "");
  for (const auto& p : {done, cut, empty}) set_age(p, 600s);
  test::LogCapture logs;
  EXPECT_EQ(rip::art_file_ready(*platform::local_file_system(), done, 0.05), std::make_pair(true, std::string()));
  // After 600 seconds a missing end marker no longer holds the file back; it is sent, and a
  // warning is logged.
  EXPECT_EQ(rip::art_file_ready(*platform::local_file_system(), cut, 0.05), std::make_pair(true, std::string()));
  EXPECT_TRUE(logs.contains("No %%EOF in cut.pdf; sending it anyway"));
  EXPECT_TRUE(rip::art_file_ready(*platform::local_file_system(), empty, 0.05).first);

  set_age(done, 30s);
  EXPECT_TRUE(rip::art_file_ready(*platform::local_file_system(), done, 0.05).first);
  set_age(cut, 30s);
  // At 30 seconds the marker decides: the file that has it is ready, and the one without it is
  // taken for an unfinished copy.
  EXPECT_EQ(rip::art_file_ready(*platform::local_file_system(), cut, 0.05), std::make_pair(false, std::string("it is still being copied")));

  const fs::path growing = test::write_file(dir.path() / "growing.pdf", "%PDF-1.4\n%%EOF\n");
  // A copy in progress: the file keeps growing until the check has answered.
  std::atomic<bool> answered{false};
  // Appends every 5 ms for the whole 0.4 second check, so the size is sure to change while it is
  // being watched, even though the file began with an end marker.
  std::thread writer([&] {
    while (!answered) {
      std::ofstream(growing, std::ios::app) << "more bytes\n";
      std::this_thread::sleep_for(5ms);
    }
  });
  auto r = rip::art_file_ready(*platform::local_file_system(), growing, 0.4);
  // The flag has to be set before the join, because the writer loops until it sees it.
  answered = true;
  writer.join();
  EXPECT_EQ(r, std::make_pair(false, std::string("it is still being copied")));

  r = rip::art_file_ready(*platform::local_file_system(), dir.path() / "missing.pdf", 0.05);
  EXPECT_FALSE(r.first);
  // Only the start of the reason is compared, as the text in brackets comes from the system.
  EXPECT_EQ(r.second.rfind("could not read it (", 0), 0u) << r.second;

  // A file whose end the disk fails to read is not sent, and the reason says so.
  test::FaultyFileSystem faulty;
  faulty.fail_reads_under(done, EIO);
  // The file is complete and old enough to be ready, so the failing read is the one thing that can
  // hold it back.
  set_age(done, 600s);
  EXPECT_EQ(rip::art_file_ready(faulty, done, 0.05),
            std::make_pair(false, "could not read it (" + std::error_code(EIO, std::generic_category()).message() + ")"));
}

}  // namespace
}  // namespace tollmark::jobs
