// Reserved layer ids and the staging folder a job writes a new layer into.
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "designer/names.hpp"
#include "designer/place/layer_reservations.hpp"
#include "designer/place/layer_staging.hpp"
#include "designer/place/place_error.hpp"
#include "designer/documents/tiles.hpp"
#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;
const std::string kDoc(32, 'd');

class LayerStagingTest : public ::testing::Test {
 protected:
  TempDir base_;
  core::App app_{core::AppPaths{base_.path(), base_.path()}};
  TempDir design_;
  fs::path folder() { return design_.path(); }
};

TEST_F(LayerStagingTest, ALayerIsTakenByTilesOrByAReservationUntilItGoes) {
  auto first = designer::reserve_new_layer(app_, kDoc, folder(), "img1");
  ASSERT_TRUE(first);
  EXPECT_FALSE(designer::reserve_new_layer(app_, kDoc, folder(), "img1"));
  EXPECT_TRUE(designer::reserve_new_layer(app_, std::string(32, 'e'), folder(), "img1"));  // another design
  first.reset();
  auto again = designer::reserve_new_layer(app_, kDoc, folder(), "img1");
  EXPECT_TRUE(again);
  again.reset();
  // An empty layer folder is free; one with a tile is not.
  fs::create_directories(folder() / "tiles" / designer::layer_folder_name("img1"));
  EXPECT_TRUE(designer::reserve_new_layer(app_, kDoc, folder(), "img1"));
  ASSERT_TRUE(platform::write_file_atomic(app_.files(), folder() / "tiles" / designer::layer_folder_name("img1") / "0_0.z", "x").ok());
  EXPECT_FALSE(designer::reserve_new_layer(app_, kDoc, folder(), "img1"));
}

TEST_F(LayerStagingTest, TilesAppearOnlyWhenTheLayerIsCommitted) {
  const fs::path layer = folder() / "tiles" / designer::layer_folder_name("img1");
  fs::create_directories(layer);  // an empty folder is replaced
  {
    designer::LayerStaging staging(app_, kDoc, folder(), "img1");
    staging.write_tile(0, 0, "zero");
    staging.write_tile(1, 0, "one");
    EXPECT_EQ(designer::tile_list(app_.files(), folder()).size(), 0u) << designer::tile_list(app_.files(), folder()).dump();
    staging.commit();
  }
  EXPECT_EQ(*test::read_file(layer / "1_0.z"), "one");
  EXPECT_EQ(designer::tile_list(app_.files(), folder()).size(), 2u);
  // Nothing but the layer is left in tiles/.
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(folder() / "tiles")) entries += e.path() == layer ? 0 : 1;
  EXPECT_EQ(entries, 0u);
}

TEST_F(LayerStagingTest, AStagingDroppedOrBlockedLeavesNothingBehind) {
  fs::path dir;
  {
    designer::LayerStaging staging(app_, kDoc, folder(), "img2");
    dir = staging.dir();
    staging.write_tile(0, 0, "zero");
    ASSERT_TRUE(fs::exists(dir));
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_FALSE(fs::exists(folder() / "tiles" / designer::layer_folder_name("img2")));

  // Tiles that reached the layer's folder meanwhile are never overwritten.
  const fs::path layer = folder() / "tiles" / designer::layer_folder_name("img3");
  fs::create_directories(layer);
  ASSERT_TRUE(platform::write_file_atomic(app_.files(), layer / "0_0.z", "theirs").ok());
  {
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
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(*test::read_file(layer / "0_0.z"), "theirs");
}

}  // namespace
}  // namespace tollmark::test
