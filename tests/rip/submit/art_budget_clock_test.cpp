// The art folder listing reads page sizes for a budget of the program's own time: the PC's clock
// set back while a folder lists (its time server put it right) holds the listing no longer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/file_system.hpp"
#include "rip/submit/art_files.hpp"
#include "support/pdf_builder.hpp"
#include "support/test_app.hpp"
#include "util/time.hpp"
#include "support/shifted_clock.hpp"

using namespace tollmark;
namespace fs = std::filesystem;

namespace {

// The first listing of `folder` sets the program's clock an hour back and takes `slow_s`, as a slow
// share's listing does.
class ClockBackWhileListing : public platform::FileSystemWrapper {
 public:
  ClockBackWhileListing() : FileSystemWrapper(platform::local_file_system()) {}
  fs::path folder;
  double slow_s = 0.2;
  std::atomic<bool> armed{false};
  std::error_code list_folder(const fs::path& dir, std::vector<platform::FolderEntry>& entries) override {
    if (dir == folder && armed.exchange(false)) {
      util::shift_clock_for_tests(-3600);
      std::this_thread::sleep_for(std::chrono::duration<double>(slow_s));
    }
    return FileSystemWrapper::list_folder(dir, entries);
  }
};

TEST(ArtListingBudget, AClockSetBackWhileAFolderListsHoldsItsPageReadsNoLonger) {
  test::ShiftedClock back;
  auto disk = std::make_shared<ClockBackWhileListing>();
  test::TestApp t{disk};
  const fs::path art = t.base_dir() / "art";
  fs::create_directories(art);
  test::PageDef page;
  page.media = test::Rect{0, 0, 288, 144};
  for (const char* name : {"A.pdf", "B.pdf", "C.pdf"}) test::one_page_pdf(art / name, page);
  disk->folder = art;

  // The budget is spent by the slow listing: no page is read, whatever the wall clock says.
  disk->armed = true;
  const auto spent = rip::art_scan_folder(t.app(), art.string(), 0.05);
  ASSERT_TRUE(spent);
  ASSERT_EQ((*spent)["files"].size(), 3u);
  for (const auto& f : (*spent)["files"]) EXPECT_TRUE(f["page_w_in"].is_null()) << f.dump();

  // A listing within its budget reads them.
  util::shift_clock_for_tests(0);
  const auto read = rip::art_scan_folder(t.app(), art.string(), 30);
  ASSERT_TRUE(read);
  for (const auto& f : (*read)["files"]) EXPECT_NEAR(f["page_w_in"].get<double>(), 4.0, 0.01) << f.dump();
}

}  // namespace
