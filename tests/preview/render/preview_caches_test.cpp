// Preview heights, cache keys and tags, the in-memory image cache and the disk thumbnail cache.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "preview/render/preview_cache.hpp"
#include "preview/render/preview_heights.hpp"
#include "preview/render/thumb_disk_cache.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace tollmark::preview {

namespace fs = std::filesystem;
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed at the end of the statement and the data
// can be read as soon as this returns.
void write(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Sets a file's modification time to `age` seconds ago.
void age_file(const fs::path& p, double age) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  test::set_file_times(p, now - age);
}

// The buckets are 500, 900, 1400 and 2000. A height on a bucket stays, one above it moves to the
// next (501 gives 900), and anything past the last is held at 2000. Null, empty or unreadable
// input gives 500 instead of an error.
TEST(PreviewHeights, RequestsRoundUpToABucket) {
  struct Case {
    Json raw;
    int height;
  } cases[] = {{1, 500},      {500, 500},  {501, 900},  {901, 1400}, {1401, 2000}, {99999, 2000}, {0, 500},
               {-5, 500},     {nullptr, 500}, {"900", 900}, {" +901 ", 1400}, {"9x", 500}, {"", 500},
               {899.9, 900},  {"1.5", 500}};
  for (const auto& c : cases) EXPECT_EQ(validated_height(c.raw), c.height) << c.raw.dump();
  // Rounds down instead, except below the smallest bucket: 10 gives 500, so the result can be
  // larger than the argument.
  EXPECT_EQ(floor_bucket(1999), 1400);
  EXPECT_EQ(floor_bucket(899), 500);
  EXPECT_EQ(floor_bucket(10), 500);
}

TEST(PreviewHeights, ThumbWordsScalesAndPageClamps) {
  // The word is matched without regard to case or surrounding blanks. The number 64 is no
  // thumbnail request, although 64 is the thumbnail's longest side.
  for (const char* yes : {"thumb", " THUMB ", "Thumb\t"}) EXPECT_TRUE(is_thumb(Json(yes))) << yes;
  for (const Json& no : {Json("thumbs"), Json(64), Json(nullptr), Json("")}) EXPECT_FALSE(is_thumb(no));
  // The longer side decides: 1200 by 700 shrinks to 64 by about 37. A page without size has
  // nothing to divide by and keeps scale 1.
  EXPECT_DOUBLE_EQ(thumb_scale(1200, 700), 64.0 / 1200);
  EXPECT_DOUBLE_EQ(thumb_scale(0, 0), 1.0);
  EXPECT_EQ(clamp_for_page(2000, 600, 800, true), 1400);  // a proxy is never rendered above its cap
  EXPECT_EQ(clamp_for_page(2000, 600, 800, false), 2000);
  EXPECT_EQ(clamp_for_page(2000, 3000, 1000, false), 2000);  // exactly 12 Mpx is allowed
  // Width follows from the page's shape: 2000 high means 8000 wide, 16 Mpx, which is too much;
  // 1400 by 5600 is 7.84 Mpx and fits. The next rows step down further in the same way, to 900 and
  // then 500.
  EXPECT_EQ(clamp_for_page(2000, 4000, 1000, false), 1400);
  EXPECT_EQ(clamp_for_page(2000, 10000, 1000, false), 900);
  EXPECT_EQ(clamp_for_page(2000, 20000, 1000, false), 500);
  EXPECT_EQ(clamp_for_page(500, 48000, 1000, false), 500);    // exactly 12 Mpx
  // At 500 the page would be 30000 wide, 15 Mpx. With no bucket left, the height comes from the
  // limit itself: the square root of 12e6 / 60 is 447.2, cut to 447.
  EXPECT_EQ(clamp_for_page(500, 60000, 1000, false), 447);    // lower than the smallest bucket
  // The same formula gives about 0.11 here, so the result is raised to 1 to keep an image at least
  // one pixel high.
  EXPECT_EQ(clamp_for_page(2000, 1e9, 1, false), 1);
  EXPECT_EQ(clamp_for_page(900, 0, 0, false), 900);
}

TEST(PreviewTags, KeysIgnoreHideOrderAndSlashFormsButKeepCase) {
  // Both spellings name the same file and the same hidden inks, so they must share one key;
  // otherwise the same image would be rendered and stored twice.
  auto k1 = preview_cache_key("/a/./b//c.pdf", 0, {"Red", "Blue"}, "inks", 500);
  auto k2 = preview_cache_key("/a/b/c.pdf", 0, {"Blue", "Red"}, "inks", 500);
  auto k3 = preview_cache_key("/A/b/c.pdf", 0, {"Blue", "Red"}, "inks", 500);
  EXPECT_EQ(k1, k2);
  EXPECT_NE(k1, k3);
  EXPECT_EQ(preview_etag(Json::array({k1, 1.5})), preview_etag(Json::array({k2, 1.5})));
  EXPECT_NE(preview_etag(Json::array({k1, 1.5})), preview_etag(Json::array({k1, 1.25})));
  const std::string strong = preview_etag(Json::array({k1, 1.5}));
  // Sixteen characters between two double quotes; the quotes are part of the tag.
  ASSERT_EQ(strong.size(), 18u);
  EXPECT_EQ(preview_etag(Json::array({k1, 1.5}), true), "W/" + strong);
}

TEST(PreviewTags, IfNoneMatchUsesWeakComparison) {
  const std::string tag = "\"0123456789abcdef\"";
  // A W/ prefix is ignored on either side, and one match anywhere in a comma-separated list is
  // enough. The quotes and the letter case do count, so the bare or upper-case form of the tag
  // does not match.
  struct Case {
    std::string header;
    bool match;
  } cases[] = {{"*", true},
               {"  *  ", true},
               {tag, true},
               {"W/" + tag, true},
               {"\"ffffffffffffffff\" , W/" + tag, true},
               {"0123456789abcdef", false},
               {"\"0123456789ABCDEF\"", false},
               {"", false},
               {"\"ffffffffffffffff\"", false}};
  for (const auto& c : cases) EXPECT_EQ(preview_etag_matches(c.header, tag), c.match) << c.header;
  EXPECT_TRUE(preview_etag_matches(tag, "W/" + tag));
  auto r = preview_not_modified(tag);
  EXPECT_EQ(r.status, 304);
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.header("ETag"), tag);
  EXPECT_EQ(r.header("Cache-Control"), "private, max-age=0, must-revalidate");
}

TEST(PreviewMemoryCacheTest, LruBudgetAndSourceChanges) {
  test::TempDir dir;
  const fs::path src = dir.path() / "a.pdf";
  write(src, "x");
  PreviewMemoryCache cache(100);
  cache.put("A", src, std::string(40, 'a'), "image/jpeg");
  cache.put("B", src, std::string(40, 'b'), "image/jpeg");
  cache.put("C", src, std::string(10, 'c'), "image/jpeg");
  ASSERT_TRUE(cache.get("A", src));  // A becomes the most recently used
  // 40 + 40 + 10 + 40 is 130 against a budget of 100. The read above moved A behind B and C, so B
  // is now the oldest, and dropping it alone brings the total to 90.
  cache.put("D", src, std::string(40, 'd'), "image/jpeg");  // 130 bytes: B goes first
  EXPECT_FALSE(cache.get("B", src));
  EXPECT_TRUE(cache.get("A", src));
  EXPECT_EQ(cache.bytes(), 90u);
  cache.put("C", src, std::string(5, 'c'), "image/png");  // replaced, counted once
  EXPECT_EQ(cache.bytes(), 85u);
  EXPECT_EQ(cache.get("C", src)->second, "image/png");
  // The budget evicts the older entries but never the one just stored, so the total may exceed it:
  // 500 bytes stay in a cache of 100.
  cache.put("BIG", src, std::string(500, 'z'), "image/jpeg");  // alone above the budget: kept
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.get("BIG", src));
  // A changed source drops the entry; a vanished source misses but keeps it.
  age_file(src, 50);
  EXPECT_FALSE(cache.get("BIG", src));
  EXPECT_EQ(cache.bytes(), 0u);
  cache.put("E", src, "e", "image/jpeg");
  // BIG was dropped above, so the one entry counted below is E.
  fs::rename(src, dir.path() / "moved.pdf");
  EXPECT_FALSE(cache.get("E", src));
  EXPECT_EQ(cache.size(), 1u);
}

// The disk thumbnail cache reaches its folder and the sources only through the file system it is
// given: its folder is kept in memory.
class ThumbDiskCacheTest : public ::testing::Test {
 protected:
  // The file system calls return an error that is false on success, so ASSERT_FALSE here means
  // that the call worked.
  void SetUp() override { ASSERT_FALSE(platform::make_folders(*disk_, base())); }
  fs::path base() const { return "/program"; }
  // Hides the free function of the same name: inside these tests write goes to the in-memory file
  // system, not to the real disk.
  void write(const fs::path& p, const std::string& data) { test::write_file(*disk_, p, data); }
  void set_file_times(const fs::path& p, double stamp) { ASSERT_FALSE(platform::set_file_times(*disk_, p, stamp)); }
  void age_file(const fs::path& p, double age) {
    set_file_times(p, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - age);
  }
  bool exists(const fs::path& p) { return platform::exists(*disk_, p); }

  // Must stay declared before files, which is built from it. The cache under test works through
  // files, while the helpers here go straight to disk_.
  const std::shared_ptr<test::MemoryFileSystem> disk_ = std::make_shared<test::MemoryFileSystem>();
  test::FaultyFileSystem files{disk_};
};

TEST_F(ThumbDiskCacheTest, EntriesFollowTheSourceVersion) {
  ThumbDiskCache cache(base(), files);
  const fs::path src = base() / "art.pdf";
  cache.put("k", src, "jpeg");  // no source: nothing written, nothing counted
  EXPECT_EQ(cache.writes(), 0u);
  EXPECT_FALSE(exists(cache.dir()));
  write(src, "v1");
  cache.put("k", src, "jpeg-1");
  EXPECT_EQ(cache.get("k", src), "jpeg-1");
  auto name = cache.file("k", src)->filename().string();
  EXPECT_EQ(name.substr(0, 3), "t1-");
  // The prefix of 3, then 40 characters, then the 4 of the extension.
  EXPECT_EQ(name.size(), 3 + 40 + 4u);
  // The length changes too, so the source differs even if both writes get the same time stamp.
  write(src, "v2 longer");
  EXPECT_FALSE(cache.get("k", src));
  // The path is asked for again after the rewrite, so that the empty file lies where the next read
  // looks.
  write(*cache.file("k", src), "");
  EXPECT_FALSE(cache.get("k", src));  // an empty entry is a miss
}

TEST_F(ThumbDiskCacheTest, PruneKeepsTheBudgetAndClearsLeftovers) {
  ThumbDiskCache cache(base(), files);
  const fs::path d = cache.dir();
  // The three t1 images total 24,000,001 bytes against a budget of 20,000,000. Dropping small
  // leaves 20,000,001, still one too many, so old goes as well. In the other order, dropping old
  // would leave 12,000,000 and small would survive.
  write(d / "t1-old.jpg", std::string(12000001, 'o'));  // with new: one byte above the budget
  write(d / "t1-small.jpg", std::string(4000000, 's'));
  write(d / "t1-new.jpg", std::string(8000000, 'n'));
  write(d / "v0-any.jpg", "x");             // another format: always deleted
  write(d / "t1-keep.txt", std::string(30000000, 'k'));  // another extension: never counted
  write(d / "a.fresh.tmp", "t");
  write(d / "a.stale.tmp", "t");
  // Read once for both files below: age_file reads the clock on each call, so their times could
  // differ and the tie would be gone.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  set_file_times(d / "t1-old.jpg", now - 300);
  set_file_times(d / "t1-small.jpg", now - 300);  // same time as old, smaller: deleted first
  age_file(d / "t1-new.jpg", 10);
  // The age limit for temporary files lies between these two ages; a young one may belong to a
  // write still under way.
  age_file(d / "a.fresh.tmp", 590);
  age_file(d / "a.stale.tmp", 700);
  cache.prune();
  EXPECT_FALSE(exists(d / "t1-small.jpg"));
  EXPECT_FALSE(exists(d / "t1-old.jpg"));
  EXPECT_TRUE(exists(d / "t1-new.jpg"));
  EXPECT_FALSE(exists(d / "v0-any.jpg"));
  EXPECT_TRUE(exists(d / "t1-keep.txt"));
  EXPECT_TRUE(exists(d / "a.fresh.tmp"));
  EXPECT_FALSE(exists(d / "a.stale.tmp"));
}

TEST_F(ThumbDiskCacheTest, TheFirstWriteOfAProcessPrunesAndReadsRefreshTheEntry) {
  ThumbDiskCache cache(base(), files);
  const fs::path src = base() / "art.pdf";
  write(src, "v1");
  write(cache.dir() / "v0-left.jpg", "x");
  cache.put("k", src, "jpeg");
  EXPECT_FALSE(exists(cache.dir() / "v0-left.jpg"));
  write(cache.dir() / "v0-left.jpg", "x");
  cache.put("k2", src, "jpeg");  // write 2: no prune until write 65
  EXPECT_TRUE(exists(cache.dir() / "v0-left.jpg"));
  const fs::path entry = *cache.file("k", src);
  // Pruning removes the oldest entries first, so a read has to renew the entry's time or
  // thumbnails in use would be dropped. The entry is made 1000 seconds old, and after the read it
  // must be less than 60.
  age_file(entry, 1000);
  ASSERT_TRUE(cache.get("k", src));
  platform::FileStatus st;
  ASSERT_FALSE(disk_->status(entry, st));
  EXPECT_GT(platform::epoch_seconds(st.write_time), std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 60);
}

}  // namespace
}  // namespace tollmark::preview
