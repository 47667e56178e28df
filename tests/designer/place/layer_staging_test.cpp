// Reserved layer ids and the staging folder a job writes a new layer into, on a design folder
// kept in memory (the staging reaches it only through the App's file system).
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "designer/names.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/place/layer_staging.hpp"
#include "designer/place/place_error.hpp"
#include "designer/documents/tiles.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_names.hpp"
#include "platform/file_reads.hpp"
#include "support/memory_file_system.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;
// Checks how a new layer comes into being: reserve_new_layer claims its id, LayerStaging collects
// the tiles in a folder of its own, and commit puts them in the layer's place in one go. Both the
// reservation and the staging end with their object, so the tests use reset and inner blocks to
// choose that moment and look at the folder afterwards. Every test gets a fresh disk and App, and
// files are written and read on that same disk.
const std::string kDoc(32, 'd');

class LayerStagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(platform::make_folders(*disk_, "/program"));
    ASSERT_FALSE(platform::make_folders(*disk_, folder()));
  }
  fs::path folder() { return "/design"; }
  // The call returns an error, so false means the folders were made.
  void make_folders(const fs::path& dir) { ASSERT_FALSE(platform::make_folders(*disk_, dir)); }
  bool exists(const fs::path& p) { return platform::exists(*disk_, p); }
  std::optional<std::string> read_file(const fs::path& p) { return platform::read_file(*disk_, p); }

  // Declared before app_, whose initialiser uses it; members are built in the order they are
  // declared.
  const std::shared_ptr<MemoryFileSystem> disk_ = std::make_shared<MemoryFileSystem>();
  core::App app_{core::AppPaths{"/program", "/program"}, disk_};
};

TEST_F(LayerStagingTest, ALayerIsTakenByTilesOrByAReservationUntilItGoes) {
  auto first = designer::reserve_new_layer(app_, kDoc, folder(), "img1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(designer::reserve_new_layer(app_, kDoc, folder(), "img1"));
  // The folder is the same but the document id is not, so reservations go by document and layer
  // together. The result is a temporary and gives its claim back at once.
  EXPECT_TRUE(designer::reserve_new_layer(app_, std::string(32, 'e'), folder(), "img1"));  // another design
  first.reset();
  auto again = designer::reserve_new_layer(app_, kDoc, folder(), "img1");
  EXPECT_TRUE(again);
  // Without this the next check would fail because of the reservation and say nothing about the
  // empty folder.
  again.reset();
  // An empty layer folder is free; one with a tile is not.
  make_folders(folder() / "tiles" / designer::layer_folder_name("img1"));
  EXPECT_TRUE(designer::reserve_new_layer(app_, kDoc, folder(), "img1"));
  ASSERT_TRUE(platform::write_file_atomic(app_.files(), folder() / "tiles" / designer::layer_folder_name("img1") / "0_0.z", "x").ok());
  EXPECT_FALSE(designer::reserve_new_layer(app_, kDoc, folder(), "img1"));
}

TEST_F(LayerStagingTest, TilesAppearOnlyWhenTheLayerIsCommitted) {
  const fs::path layer = folder() / "tiles" / designer::layer_folder_name("img1");
  make_folders(layer);  // an empty folder is replaced
  {
    designer::LayerStaging staging(app_, kDoc, folder(), "img1");
    staging.write_tile(0, 0, "zero");
    staging.write_tile(1, 0, "one");
    // Written tiles must stay out of the listing until commit, or a reader could meet a
    // half-written layer.
    EXPECT_EQ(designer::tile_list(app_.files(), folder()).size(), 0u) << designer::tile_list(app_.files(), folder()).dump();
    staging.commit();
  }
  EXPECT_EQ(*read_file(layer / "1_0.z"), "one");
  EXPECT_EQ(designer::tile_list(app_.files(), folder()).size(), 2u);
  // Nothing but the layer is left in tiles/.
  std::vector<platform::FolderEntry> names;
  ASSERT_FALSE(disk_->list_folder(folder() / "tiles", names));
  size_t entries = 0;
  // Counts every entry of tiles/ that is not the layer itself, so a staging folder left there
  // after the commit would show.
  for (const auto& e : names) entries += folder() / "tiles" / e.name == layer ? 0 : 1;
  EXPECT_EQ(entries, 0u);
}

TEST_F(LayerStagingTest, AStagingDroppedOrBlockedLeavesNothingBehind) {
  fs::path dir;
  {
    designer::LayerStaging staging(app_, kDoc, folder(), "img2");
    // The path is copied out because the staging is gone by the time its folder is looked for.
    dir = staging.dir();
    staging.write_tile(0, 0, "zero");
    ASSERT_TRUE(exists(dir));
  }
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(exists(folder() / "tiles" / designer::layer_folder_name("img2")));

  // Tiles that reached the layer's folder meanwhile are never overwritten.
  const fs::path layer = folder() / "tiles" / designer::layer_folder_name("img3");
  make_folders(layer);
  ASSERT_TRUE(platform::write_file_atomic(app_.files(), layer / "0_0.z", "theirs").ok());
  {
    // Tiles already in the layer's folder do not stop the staging from being set up; commit is
    // what checks for them, as they may arrive while the job is still writing.
    designer::LayerStaging staging(app_, kDoc, folder(), "img3");
    dir = staging.dir();
    staging.write_tile(0, 0, "mine");
    try {
      staging.commit();
      ADD_FAILURE() << "commit over tiles";
    } catch (const designer::PlaceError& e) {
      EXPECT_EQ(e.code(), "layer_exists");
    }
  }
  // A refused commit leaves the clean-up to the destructor, which removes the staged tile and
  // keeps theirs.
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(*read_file(layer / "0_0.z"), "theirs");
}

}  // namespace
}  // namespace tollmark::test
