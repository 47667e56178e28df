// Uploads whose file cannot be written (a full disk, or one that fills midway; another write
// error): POST /api/process through HTTP with the file writes failing. The caller is told the disk
// is full (507) or that the upload could not be saved (500), never that the PDF is broken; nothing
// is recorded, nothing reaches the hot folder, no partial file stays behind.
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/connection.hpp"
#include "db/schema.hpp"
#include "platform/file_writer.hpp"
#include "rip/submit/upload_route.hpp"
#include "support/multipart_client.hpp"
#include "support/pdf_builder.hpp"
#include "support/small_disk.hpp"
#include "support/test_app.hpp"
#include "support/temp_dir.hpp"
#include "web/form_upload.hpp"
#include "web/languages.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

size_t files_in(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

class UploadDiskFull : public ::testing::Test {
 protected:
  TestApp t;
  fs::path hot;

  void SetUp() override {
    hot = t.base_dir() / "rip" / "Mugs_998";
    fs::create_directories(hot);
    web::load_translations(t.app());
    db::init_db(t.app());
    t.app().settings.update([&](Json& d) {
      d["onyx_root"] = (t.base_dir() / "rip").string();
      d["presets"] = Json::array({Json{{"id", "p1"}, {"name", "Mugs 998"}, {"resolution", "998x750"},
                                       {"folder", hot.string()}, {"assigned_categories", Json::array({"Mugs"})}}});
      d["media_printer_folders"] = Json{{"Mugs", (t.base_dir() / "printer").string()}};
    });
    t.app().service<rip::UploadOptions>()->prepare.split.page_pause_s = 0;
    t.start();
  }
  void TearDown() override { t.faults().stop_failing(); }

  std::string pdf(size_t padding) {
    PageDef page;
    page.media = Rect{0, 0, 288, 144};
    page.content = fill_rect_gray(10, 10, 100, 100);
    const fs::path p = t.base_dir() / "src.pdf";
    one_page_pdf(p, page);
    // Bytes after the end of the file make a large upload that is still the same PDF.
    return *test::read_file(p) + std::string(padding, '\n');
  }
  JsonReply upload(const std::string& content) {
    return post_multipart(t, "/api/process", {{"file", "art.pdf", content}}, {{"preset_id", "p1"}});
  }
  size_t job_rows() { return db::get_db(t.app()).query("SELECT id FROM jobs").size(); }
};

TEST_F(UploadDiskFull, AFailedWriteIsReportedAsSuchAndLeavesNothing) {
  struct Case {
    const char* name;
    size_t padding;
    uint64_t fail_after;
    int error;
    int status;
    const char* key;
  };
  const Case cases[] = {
      {"small upload, full disk", 0, 0, ENOSPC, 507, web::DISK_FULL_KEY},
      {"large upload, full disk", 24u << 20, 0, ENOSPC, 507, web::DISK_FULL_KEY},
      {"large upload, disk fills midway", 24u << 20, 10u << 20, ENOSPC, 507, web::DISK_FULL_KEY},
      {"small upload, quota reached", 0, 100, EDQUOT, 507, web::DISK_FULL_KEY},
      {"large upload, device error", 24u << 20, 1u << 20, EIO, 500, web::UPLOAD_NOT_SAVED_KEY},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = pdf(c.padding);
    t.faults().fail_writes_after(c.fail_after, c.error);
    auto r = upload(content);
    t.faults().stop_failing();
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.body.value("error", ""), t.app().i18n.t(c.key));
    EXPECT_NE(r.body.value("error", ""), c.key) << "a translated sentence";
    EXPECT_EQ(job_rows(), 0u);
    EXPECT_EQ(files_in(hot), 0u);
    EXPECT_EQ(files_in(t.base_dir() / "_temp"), 0u);
  }
  // With room again the same upload goes through.
  auto r = upload(pdf(0));
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(job_rows(), 1u);
}

// The upload itself fits, but its copy into the file library does not (a real small file system under
// the library folder): the upload is refused before anything is placed, never sent with a source
// that is gone; with room again the row names a source that exists inside the library.
TEST_F(UploadDiskFull, ASourceTheLibraryCannotTakeRefusesTheUpload) {
  SmallDisk library(t.base_dir() / "ProcessedPDFs" / "Library", 4u << 20);
  if (!library.available()) GTEST_SKIP() << library.reason();
  const std::string content = pdf(2u << 20);
  library.fill_leaving(content.size() / 2);
  auto r = upload(content);
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(r.body.value("code", ""), "disk_full") << r.raw;
  EXPECT_EQ(r.body.value("error", ""), t.app().i18n.t(web::DISK_FULL_KEY));
  EXPECT_EQ(job_rows(), 0u);
  EXPECT_EQ(files_in(hot), 0u);
  EXPECT_EQ(files_in(t.base_dir() / "_temp"), 0u);

  library.free_up();
  r = upload(content);
  ASSERT_EQ(r.status, 200) << r.raw;
  const auto rows = db::get_db(t.app()).query("SELECT source_path FROM jobs");
  ASSERT_EQ(rows.size(), 1u);
  const fs::path source = rows[0]["source_path"].get<std::string>();
  EXPECT_TRUE(fs::is_regular_file(source)) << source;
  EXPECT_EQ(source.string().rfind(library.path().string() + "/", 0), 0u) << source;
  EXPECT_EQ(fs::file_size(source), content.size());
}

// The hot folder is a disk of its own that is full: the pages cannot be placed. The upload is
// refused as a full disk (507, no path of this PC in the reply), no job row is left and nothing
// stays in the hot folder.
TEST_F(UploadDiskFull, AFullHotFolderIsAFullDiskAndLeavesNoJob) {
  SmallDisk disk(hot, 1u << 20);
  if (!disk.available()) GTEST_SKIP() << disk.reason();
  const std::string content = pdf(2u << 20);
  disk.fill();
  auto r = upload(content);
  EXPECT_EQ(r.status, 507) << r.raw;
  EXPECT_EQ(r.body.value("code", ""), "disk_full") << r.raw;
  EXPECT_EQ(r.raw.find(hot.string()), std::string::npos) << r.raw;
  EXPECT_EQ(job_rows(), 0u);
  disk.free_up();
  EXPECT_EQ(files_in(hot), 0u);
}

TEST(FileWriter, TheCloseAndTheByteCountAreChecked) {
  TempDir dir;
  FaultyFileSystem faults;
  platform::FileWriter w(faults);
  ASSERT_FALSE(w.open(dir / "a.part"));
  faults.fail_writes_after(3, ENOSPC);
  // A write that only partly fits fails, and so does every later one and the close.
  EXPECT_FALSE(w.write("ab", 2));
  EXPECT_TRUE(platform::is_disk_full(w.write("cd", 2)));
  EXPECT_TRUE(w.write("ef", 2));
  EXPECT_EQ(w.written(), 3u);
  EXPECT_TRUE(platform::is_disk_full(w.close()));
  faults.stop_failing();
  // A small file that fits until its close fails there.
  platform::FileWriter small(faults);
  ASSERT_FALSE(small.open(dir / "b.part"));
  faults.fail_writes_after(2, ENOSPC);
  EXPECT_FALSE(small.write("xy", 2));
  EXPECT_TRUE(platform::is_disk_full(small.close()));
  faults.stop_failing();
}

// A route takes an upload over by a rename; across file systems (here /dev/shm, a tmpfs) it is a
// copy, checked like the upload itself.
TEST(TakeUpload, ACopyThatCannotBeWrittenWholeLeavesNothing) {
  TempDir dir;
  const fs::path other = fs::path("/dev/shm") / ("tollmark-take-" + std::to_string(::getpid()));
  std::error_code ec;
  if (!fs::create_directories(other, ec) || fs::status(other).type() != fs::file_type::directory)
    GTEST_SKIP() << "no second file system here";
  core::UploadedFile f;
  f.temp_path = dir / "upload.part";
  const std::string content(3 << 20, 'x');
  std::ofstream(f.temp_path, std::ios::binary) << content;
  f.size = content.size();

  FaultyFileSystem faults;
  faults.fail_writes_after(1 << 20, ENOSPC);
  try {
    web::take_upload(faults, f, other / "a.pdf");
    ADD_FAILURE() << "a copy that did not fit was taken for whole";
  } catch (const core::HttpError& e) {
    EXPECT_EQ(e.status, 507);
    EXPECT_EQ(e.key, web::DISK_FULL_KEY);
  }
  faults.stop_failing();
  EXPECT_FALSE(fs::exists(other / "a.pdf"));

  web::take_upload(faults, f, other / "b.pdf");
  EXPECT_EQ(*test::read_file(other / "b.pdf"), content);
  fs::remove_all(other, ec);
}

}  // namespace
}  // namespace tollmark::test
