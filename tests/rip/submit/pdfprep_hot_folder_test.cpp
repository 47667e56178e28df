// Checks how finished page files reach the hot folder of the RIP, and what is left behind when
// that fails. Files are prepared or staged in a separate folder, turned and verified if asked, and
// then renamed to their final names in the hot folder. Most tests call the publishing step
// directly with staged files; others go through the whole preparation, the app entry point, or the
// sweep of temporary files at a new start. Failures are provoked with real obstacles on disk or a
// file system that refuses removals.
#define POINTERHOLDER_TRANSITION 4
#include <cerrno>
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "core/app.hpp"
#include "net/placement_starts.hpp"
#include "rip/submit/hot_folder.hpp"
#include "support/faulty_file_system.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"

namespace tollmark::rip {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// A missing folder gives an empty list, so a test can ask about a hot folder that was never
// created. Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Reads the /Rotate stored on each page itself, with a missing or non-integer entry read as 0.
// Inherited rotation is not looked up.
std::vector<long long> own_rotations(const fs::path& pdf) {
  QPDF q;
  q.processFile(pdf.string().c_str());
  std::vector<long long> out;
  for (auto p : q.getAllPages()) {
    auto r = p.getKey("/Rotate");
    out.push_back(r.isInteger() ? r.getIntValue() : 0);
  }
  return out;
}

test::DocDef two_pages() {
  test::DocDef d;
  d.pages.resize(2);
  return d;
}

class HotFolderTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::FaultyFileSystem files_;
  fs::path stage_ = dir_ / "stage";
  // SetUp does not create this folder, so the publishing code has to. Both paths are built from
  // dir_, which therefore must be declared before them.
  fs::path hot_ = dir_ / "rip" / "Input" / "Preset A";
  void SetUp() override { fs::create_directories(stage_); }

  // A staged page file (its pages with the given own /Rotate entries, -1 for none).
  SplitResult staged(const std::string& name, std::vector<int> rotations = {-1}) {
    test::DocDef d;
    for (int r : rotations) {
      test::PageDef p;
      // Leaving the entry out differs from writing 0: it tests that a page with no /Rotate is
      // turned as well.
      if (r != -1) p.rotate = r;
      d.pages.push_back(p);
    }
    test::build_pdf(d, stage_ / name);
    SplitResult s;
    s.output_path = (stage_ / name).string();
    s.filename = name;
    return s;
  }
  // Returns the message of a failed publish, or an empty string if nothing was thrown. Any other
  // exception type passes through and fails the test.
  std::string publish_error(std::vector<SplitResult> results, int rotation) {
    try {
      publish_split_results_to_hotfolder(files_, std::move(results), hot_, rotation, "job__tm1234abcd.pdf");
    } catch (const HotFolderPublishError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(HotFolderTest, TwoPagesPlacedUnderFinalNames) {
  std::recursive_mutex lock;
  test::build_pdf(two_pages(), dir_ / "upload.pdf");
  PrepareOptions fast;
  fast.split.page_pause_s = 0;
  const auto results =
      prepare_for_publish(files_, dir_.path(), dir_ / "upload.pdf", hot_, "1247x900", "art__tm1234abcd.pdf", 0, lock, fast);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(names_in(hot_), (std::vector<std::string>{"art__tm1234abcd_pg1.pdf", "art__tm1234abcd_pg2.pdf"}));
  for (const auto& r : results) EXPECT_EQ(fs::path(r.output_path).parent_path(), hot_);
  EXPECT_TRUE(names_in(dir_ / "_temp").empty());  // the stage folder is gone
}

TEST_F(HotFolderTest, TurnedPages) {
  struct Case {
    int own;  // -1: no /Rotate
    long long after;
  };
  // The turn adds 180 and wraps at 360: 270 + 180 = 450 becomes 90, 180 + 180 becomes 0, and a
  // missing entry counts as 0.
  const Case cases[] = {{-1, 180}, {90, 270}, {270, 90}, {180, 0}};
  std::vector<SplitResult> results;
  for (const auto& c : cases) results.push_back(staged("p" + std::to_string(c.own + 1) + ".pdf", {c.own}));
  const auto placed = publish_split_results_to_hotfolder(files_, results, hot_, MEDIA_ROTATION_TURNED, "job");
  ASSERT_EQ(placed.size(), 4u);
  for (size_t i = 0; i < placed.size(); ++i) {
    SCOPED_TRACE(i);
    // The results come back in the order they were passed in, with output_path now pointing into
    // the hot folder.
    EXPECT_EQ(placed[i].output_path, (hot_ / results[i].filename).string());
    EXPECT_EQ(own_rotations(placed[i].output_path), std::vector<long long>{cases[i].after});
  }
  // Publishing uses up the staged files.
  EXPECT_TRUE(names_in(stage_).empty());
}

TEST_F(HotFolderTest, FailedVerificationPlacesNothing) {
  const auto first = staged("a_pg1.pdf");
  // After the turn its pages stand at 180 and 270, so no single expected angle fits both. The
  // first file passes its check, yet it must not be placed either: the job goes in whole or not at
  // all.
  const auto second = staged("a_pg2.pdf", {0, 90});  // its pages disagree after the turn
  const std::string err = publish_error({first, second}, MEDIA_ROTATION_TURNED);
  EXPECT_EQ(err, "job__tm1234abcd.pdf: rotation verify FAILED on " + second.output_path +
                     ": expected /Rotate=180, got [180, 270]");
  EXPECT_TRUE(names_in(hot_).empty());
  EXPECT_FALSE(fs::exists(first.output_path));  // the turned first page is deleted
}

TEST_F(HotFolderTest, FailedRenameTakesBackTheWholeJob) {
  struct Case {
    const char* name;
    int rotation;
    const char* text;
  };
  // Turned and unturned jobs report a failed rename with different words, so both ways through the
  // publishing are run.
  const Case cases[] = {{"unturned", 0, "atomic publish failed for "}, {"turned", 2, "atomic rename failed for "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The obstacle from the previous case is still there and has to go before the next one is set
    // up.
    fs::remove_all(hot_);
    std::vector<SplitResult> results{staged("b_pg1.pdf"), staged("b_pg2.pdf"), staged("b_pg3.pdf")};
    // A folder in the way of the third page's final name makes its rename fail.
    test::write_file(hot_ / "b_pg3.pdf" / "keep.txt", "x");
    const std::string err = publish_error(results, c.rotation);
    // rfind with position 0 tests for a prefix. What follows the path comes from the system and is
    // not compared.
    EXPECT_EQ(err.rfind(std::string("job__tm1234abcd.pdf: ") + c.text + (hot_ / "b_pg3.pdf").string() + ": ", 0), 0u)
        << err;
    // Nothing of the job stays in the hot folder: no temporary file, no page already renamed.
    EXPECT_EQ(names_in(hot_), std::vector<std::string>{"b_pg3.pdf"});
  }
}

// Removes nothing below `folder` (a disk turned read-only or failing part way); the rest passes.
class NoRemovalsUnder : public platform::FileSystemWrapper {
 public:
  NoRemovalsUnder(fs::path folder, int error)
      : FileSystemWrapper(platform::local_file_system()), folder_(std::move(folder)), error_(error) {}
  std::error_code remove(const fs::path& path) override {
    // Matches direct children of the folder by comparing paths, so the folder must be spelled the
    // way the publishing code spells it. The error is returned and not thrown, as the interface
    // does for any failed removal.
    if (path.parent_path() == folder_) return {error_, std::generic_category()};
    return FileSystemWrapper::remove(path);
  }

 private:
  fs::path folder_;
  int error_;
};

// A placement taken back while the hot folder will not give up its files: the failure names every
// page it left there (the RIP may take them), as what the operator must clear.
TEST_F(HotFolderTest, AFailedPlacementNamesWhatItCouldNotTakeBack) {
  for (int error : {EROFS, EIO}) {
    SCOPED_TRACE(error);
    fs::remove_all(hot_);
    std::vector<SplitResult> results{staged("b_pg1.pdf"), staged("b_pg2.pdf"), staged("b_pg3.pdf")};
    test::write_file(hot_ / "b_pg3.pdf" / "keep.txt", "x");  // the third page's rename fails
    // The first two pages are renamed before the third fails, and then none of the three can be
    // removed again.
    NoRemovalsUnder files(hot_, error);
    std::string err;
    try {
      publish_split_results_to_hotfolder(files, results, hot_, 0, "job");
    } catch (const HotFolderPublishError& e) {
      err = e.what();
    }
    ASSERT_NE(err.find("; left in the hot folder " + hot_.string() + ": "), std::string::npos) << err;
    const auto left = names_in(hot_);
    EXPECT_EQ(left.size(), 4u);  // two pages, the third's temporary file, the folder in the way
    for (const auto& name : left) {
      if (name == "b_pg3.pdf") continue;  // the folder in the way, not the job's
      EXPECT_NE(err.find(name), std::string::npos) << name << " is not named: " << err;
    }
  }
}

TEST_F(HotFolderTest, MissingStagedFiles) {
  SplitResult gone;
  gone.output_path = (stage_ / "gone.pdf").string();
  gone.filename = "gone.pdf";
  // The same missing file gives two messages: an unturned job notices it just before placing, a
  // turned one already before the rotation.
  EXPECT_EQ(publish_error({gone}, 0), "job__tm1234abcd.pdf: staged output " + gone.output_path + " missing before publish");
  EXPECT_EQ(publish_error({gone}, 2), "job__tm1234abcd.pdf: staged file missing before rotation: " + gone.output_path);
}

TEST_F(HotFolderTest, ReplacesExistingFinalsAndKeepsFilesAlreadyThere) {
  test::write_file(hot_ / "c_pg1.pdf", "old");
  auto there = staged("c_pg2.pdf");
  // Moving the file by hand makes a result whose output_path already lies in the hot folder. It
  // has to stay there under its name instead of being renamed or reported as missing.
  fs::rename(there.output_path, hot_ / "c_pg2.pdf");
  there.output_path = (hot_ / "c_pg2.pdf").string();
  SplitResult consumed;  // already in the hot folder and already taken by the RIP
  consumed.output_path = (hot_ / "c_pg3.pdf").string();
  consumed.filename = "c_pg3.pdf";
  // The consumed page exists nowhere on disk. Because its path is inside the hot folder this is no
  // error, unlike a missing file in the stage folder.
  const auto placed = publish_split_results_to_hotfolder(files_, {staged("c_pg1.pdf"), there, consumed}, hot_, 1, "job");
  EXPECT_NE(test::read_text(hot_ / "c_pg1.pdf"), "old");
  EXPECT_EQ(placed[1].output_path, (hot_ / "c_pg2.pdf").string());
  EXPECT_EQ(placed[2].output_path, (hot_ / "c_pg3.pdf").string());
  EXPECT_EQ(names_in(hot_), (std::vector<std::string>{"c_pg1.pdf", "c_pg2.pdf"}));
  // Rotation code 1 counts as 0: nothing was turned.
  EXPECT_EQ(own_rotations(hot_ / "c_pg1.pdf"), std::vector<long long>{0});
  EXPECT_TRUE(publish_split_results_to_hotfolder(files_, {}, hot_, 2, "job").empty());
}

TEST_F(HotFolderTest, RotationCheck) {
  const auto mixed = staged("m.pdf", {180, 0});
  auto r = verify_rotation(mixed.output_path, 180);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(format_observed(r.observed), "[180, 0]");
  const auto turned = staged("t.pdf", {180, 540});
  // Angles are compared modulo 360: 540 equals 180, and in the next check -90 equals 270.
  EXPECT_TRUE(verify_rotation(turned.output_path, 540).ok);
  EXPECT_TRUE(verify_rotation(staged("n.pdf", {-90}).output_path, 270).ok);
  const auto junk = test::write_file(stage_ / "junk.pdf", "not a pdf");
  r = verify_rotation(junk, 0);
  // An unreadable file is a failed check and not an exception; the reason takes the place of the
  // observed angles.
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.observed.size(), 1u);
  EXPECT_EQ(format_observed(r.observed).rfind("['open failed: ", 0), 0u);
  // With no pages there is none that disagrees, so the check passes for any angle.
  EXPECT_TRUE(verify_rotation(staged("none.pdf", {}).output_path, 90).ok);
}

TEST_F(HotFolderTest, TemporaryNames) {
  const fs::path a = hot_temp_path(hot_, "logo__tm1a2b3c4d5e6.pdf");
  // The temporary file sits beside its final name, so the last step is a rename within one folder.
  EXPECT_EQ(a.parent_path(), hot_);
  EXPECT_EQ(a.filename().string(), ".publishing-" + net::this_start_id() + "-logo__tm1a2b3c4d5e6.pdf.qvtmp");
  EXPECT_FALSE(hot_temp_of_an_earlier_start(a.filename().string())) << "this start's own";
}

// The pages an earlier start left half placed in a hot folder (its end cut the placement and its
// undo) go at the next start's sweep; this start's own, another program's and the RIP's files stay.
TEST_F(HotFolderTest, PagesAnEarlierStartLeftGoAtTheNextStart) {
  test::TestApp t;
  // The sweep takes its folders from the presets; the second one has an empty folder and must be
  // passed over.
  t.app().settings.set("presets", Json::array({Json{{"id", "a"}, {"folder", hot_.string()}}, Json{{"id", "b"}, {"folder", ""}}}));
  fs::create_directories(hot_);
  // hot_temp_path puts the id of the current start into the name, so the order matters: the first
  // file is named under this start, and the second call below turns that start into an earlier
  // one.
  net::begin_placement_start(t.app().files(), t.base_dir());
  const fs::path earlier = test::write_file(hot_temp_path(hot_, "cut__tm1a2b3c4d5e6_pg2.pdf"), "half");
  net::begin_placement_start(t.app().files(), t.base_dir());
  const fs::path own = test::write_file(hot_temp_path(hot_, "now__tm1a2b3c4d5e7.pdf"), "on its way");
  // Same shape of name, but with an id that no start of this program has recorded, so the sweep
  // must leave it alone.
  test::write_file(hot_ / ".publishing-0f3a9c2e-other__tm1a2b3c4d5e8.pdf.qvtmp", "another program's");
  test::write_file(hot_ / "ripme.pdf", "%PDF");
  EXPECT_TRUE(hot_temp_of_an_earlier_start(earlier.filename().string()));
  EXPECT_EQ(sweep_hot_folder_temps(t.app()), 1u);
  const std::vector<std::string> left = names_in(hot_);
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{".publishing-0f3a9c2e-other__tm1a2b3c4d5e8.pdf.qvtmp", own.filename().string(), "ripme.pdf"}));
  // A second sweep finds nothing more to remove.
  EXPECT_EQ(sweep_hot_folder_temps(t.app()), 0u);
}

TEST_F(HotFolderTest, EntryPointThroughTheApp) {
  core::App app(core::AppPaths{dir_ / "program", dir_ / "program"});
  test::PageDef page;
  page.content = test::fill_rect_gray(0, 0, 100, 100);
  test::one_page_pdf(dir_ / "upload.pdf", page);
  const auto results = prepare_and_place(app, dir_ / "upload.pdf", hot_.string(), "998x750", "up__tm1234abcd.pdf", 2);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(names_in(hot_), std::vector<std::string>{"up__tm1234abcd.pdf"});
  EXPECT_EQ(own_rotations(hot_ / "up__tm1234abcd.pdf"), std::vector<long long>{180});
  EXPECT_TRUE(names_in(dir_ / "program" / "_temp").empty());
  // A preparation failure leaves neither a stage folder nor anything in the hot folder.
  test::DocDef bad = two_pages();
  // The second page differs in size from the first, which stops the job during preparation, before
  // anything is placed.
  bad.pages[1].media = test::Rect{0, 0, 100, 100};
  test::build_pdf(bad, dir_ / "bad.pdf");
  EXPECT_THROW(prepare_and_place(app, dir_ / "bad.pdf", (dir_ / "hot2").string(), "998x750", "bad.pdf", 0),
               PageDimensionMismatch);
  EXPECT_TRUE(names_in(dir_ / "program" / "_temp").empty());
  EXPECT_TRUE(names_in(dir_ / "hot2").empty());
  // The name must be a plain file name. A slash, a backslash, an empty name and the parent folder
  // are all refused.
  for (const char* name : {"../escape.pdf", "a\\b.pdf", "", ".."}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(prepare_and_place(app, dir_ / "upload.pdf", hot_.string(), "998x750", name, 0), std::invalid_argument);
  }
  // From the hot folder, ../escape.pdf would have landed here, one level up.
  EXPECT_FALSE(fs::exists(dir_ / "rip" / "Input" / "escape.pdf"));
}

}  // namespace
}  // namespace tollmark::rip
