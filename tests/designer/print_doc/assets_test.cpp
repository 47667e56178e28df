// Design assets: tile layers rebuilt from the store's tiles (edges, gaps, damaged and oversized
// tiles), placed PDF records (kinds, missing files, names leading out of the folder) and a layer's
// CMYK and masked alpha. The design folder is kept in memory (the assets reach it only through the
// file system they are given), but where a placed PDF is found: that needs links, and the PDF reader
// opens the path itself.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "designer/names.hpp"
#include "designer/print_doc/assets.hpp"
#include "designer/print_doc/print_error.hpp"
#include "platform/file_names.hpp"
#include "prep/spot_layers.hpp"
#include "support/faulty_file_system.hpp"
#include "support/memory_file_system.hpp"
#include "support/temp_dir.hpp"

namespace tollmark::test {
namespace {

using designer::DesignerAssetNotFound;
constexpr size_t T = 512;

std::string zlib(const std::string& raw) {
  return prep::zlib_compress6(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

// A whole tile whose every pixel is `pixel` (depth bytes).
std::string tile_of(const std::string& pixel) {
  std::string raw;
  raw.reserve(T * T * pixel.size());
  for (size_t i = 0; i < T * T; ++i) raw += pixel;
  return raw;
}

class AssetsTest : public ::testing::Test {
 protected:
  AssetsTest() : AssetsTest(std::make_shared<MemoryFileSystem>(), "/design") {}
  AssetsTest(std::shared_ptr<platform::FileSystem> disk, std::filesystem::path root)
      : disk_(std::move(disk)), root_(std::move(root)), files(disk_) {}
  void SetUp() override { ASSERT_FALSE(platform::make_folders(*disk_, root())); }
  const std::filesystem::path& root() const { return root_; }
  void write_file(const std::filesystem::path& path, const std::string& content) { test::write_file(*disk_, path, content); }
  void put_tile(const std::string& layer, const std::string& name, const std::string& raw) {
    write_file(root() / *designer::tile_rel(layer, name), zlib(raw));
  }
  std::string place(const std::string& record, const std::string& file = "", const std::string& id = ID) {
    const auto folder = root() / "originals" / id;
    write_file(folder / "place.json", record);
    if (!file.empty()) write_file(folder / file, "%PDF-1.4");
    return id;
  }
  static constexpr const char* ID = "0123456789abcdef0123456789abcdef";
  const std::shared_ptr<platform::FileSystem> disk_;
  const std::filesystem::path root_;
  FaultyFileSystem files;
};

// The placed PDFs on this machine's disk: a plain name there may be a link, and the path found is
// what the PDF reader opens.
class AssetsOnDisk : public AssetsTest {
 protected:
  AssetsOnDisk() : AssetsOnDisk(std::make_unique<TempDir>()) {}
  explicit AssetsOnDisk(std::unique_ptr<TempDir> dir) : AssetsTest(platform::local_file_system(), dir->path()), dir_(std::move(dir)) {}
  std::unique_ptr<TempDir> dir_;
};

TEST_F(AssetsTest, RebuildsTileLayersAtTheirSize) {
  put_tile("art", "0_0", tile_of(std::string("\x01\x02\x03\x04\xff", 5)));
  put_tile("art", "1_0", tile_of(std::string("\x05\x06\x07\x08\x80", 5)));
  put_tile("art", "2_0", tile_of(std::string("\x09\x09\x09\x09\x09", 5)));  // beyond 513: never read
  designer::DesignerDocAssets assets(files, "", root());
  const auto px = assets.raster("art", 513, 512);
  ASSERT_EQ(px.size(), 513u * 512 * 5);
  EXPECT_EQ(px[5 * 511 + 4], 0xff);
  EXPECT_EQ(px[5 * 512 + 0], 5);  // the first column of tile 1_0
  EXPECT_EQ(px[(513 * 511 + 512) * 5 + 4], 0x80);

  // Tile 0_0 missing, 1_0 present: the first 512 columns are zeros (transparent).
  put_tile("gap", "1_0", tile_of(std::string("\x01\x01\x01\x01\x01", 5)));
  const auto gap = assets.raster("gap", 600, 10);
  EXPECT_EQ(gap[5 * 511 + 4], 0);
  EXPECT_EQ(gap[5 * 512 + 4], 1);

  put_tile("m", "0_0", tile_of("\x7f"));
  EXPECT_EQ(assets.mask("m", 3, 3), std::vector<uint8_t>(9, 0x7f));
}

TEST_F(AssetsTest, LayersWithoutUsableTilesAreNotFound) {
  put_tile("four", "0_0", std::string(T * T * 4, '\0'));
  put_tile("m", "0_0", tile_of("\x01"));
  put_tile("art", "0_0", tile_of(std::string(5, '\x01')));
  // A zip bomb: 64 tiles' worth of zeros in one small file.
  write_file(root() / *designer::tile_rel("bomb", "0_0"), zlib(std::string(T * T * 5 * 64, '\0')));
  designer::DesignerDocAssets assets(files, "", root());
  struct Case {
    std::string layer;
    bool as_mask;
  } cases[] = {{"none", false}, {"four", false}, {"m", false}, {"art", true}, {"bomb", false},
               {"bad/id", false}, {std::string(49, 'a'), false}};
  for (const auto& c : cases) {
    try {
      c.as_mask ? assets.mask(c.layer, 1000, 1000) : assets.raster(c.layer, 1000, 1000);
      ADD_FAILURE() << c.layer;
    } catch (const DesignerAssetNotFound& e) {
      EXPECT_EQ(e.id(), c.layer);
    }
  }
  write_file(root() / *designer::tile_rel("junk", "0_0"), "not zlib");
  EXPECT_THROW(assets.raster("junk", 10, 10), std::runtime_error);
  EXPECT_THROW(assets.raster("art", 0, 10), std::invalid_argument);

  EXPECT_THROW(designer::DesignerDocAssets(files, "", root() / "missing"), DesignerAssetNotFound);
  try {
    designer::DesignerDocAssets(files, "ABC", root() / "missing");
    ADD_FAILURE();
  } catch (const DesignerAssetNotFound& e) {
    EXPECT_EQ(e.id(), "ABC");
  }
}

// A tile the disk fails to show or read fails its layer: it is never taken for a blank one, nor the
// layer for one without tiles.
TEST_F(AssetsTest, ATileThatCannotBeReadFailsItsLayer) {
  put_tile("art", "0_0", tile_of(std::string(5, '\x01')));
  put_tile("art", "1_0", tile_of(std::string(5, '\x02')));
  designer::DesignerDocAssets assets(files, "", root());
  const auto fails_unread = [&assets](int width) {
    try {
      assets.raster("art", width, 10);
    } catch (const DesignerAssetNotFound&) {
      return false;
    } catch (const std::runtime_error& e) {
      return std::string(e.what()) == "a tile that cannot be read";
    }
    return false;
  };
  files.fail_reads_under(root() / *designer::tile_rel("art", "1_0"), EIO);
  EXPECT_TRUE(fails_unread(600));
  files.fail_reads_under(root() / *designer::tile_rel("art", "0_0"), EIO);
  EXPECT_TRUE(fails_unread(10));
  files.stop_failing();
  EXPECT_EQ(assets.raster("art", 600, 10)[5 * 512], 2);
}

TEST_F(AssetsOnDisk, FindsOnlyPlacedPdfsInsideTheirRecordFolder) {
  designer::DesignerDocAssets assets(files, "", root());
  place(R"({"kind":"pdf","file":"original.pdf"})", "original.pdf");
  EXPECT_EQ(assets.pdf(ID), root() / "originals" / ID / "original.pdf");

  write_file(root() / "secret.pdf", "%PDF");
  const std::string other = "fedcba9876543210fedcba9876543210";
  struct Case {
    std::string record, file;
  } cases[] = {
      {R"({"kind":"image","file":"original.png"})", "original.png"},
      {R"({"kind":"pdf","file":"gone.pdf"})", ""},
      {R"({"kind":"pdf"})", ""},
      {R"([{"kind":"pdf","file":"original.pdf"}])", "original.pdf"},
      {"not json", ""},
      {R"({"kind":"pdf","file":"../../../secret.pdf"})", ""},
      {R"({"kind":"pdf","file":"."})", ""},
      {R"({"kind":"pdf","file":"a\\..\\..\\secret.pdf"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    std::filesystem::remove_all(root() / "originals" / other);
    place(c.record, c.file, other);
    try {
      assets.pdf(other);
      ADD_FAILURE() << "found";
    } catch (const DesignerAssetNotFound& e) {
      EXPECT_EQ(e.id(), other);
    }
  }
  // A plain name that is a link to a file outside the folder.
  std::filesystem::remove_all(root() / "originals" / other);
  place(R"({"kind":"pdf","file":"original.pdf"})", "", other);
  std::filesystem::create_symlink(root() / "secret.pdf", root() / "originals" / other / "original.pdf");
  EXPECT_THROW(assets.pdf(other), DesignerAssetNotFound);
  EXPECT_THROW(assets.pdf("../originals"), DesignerAssetNotFound);
}

TEST_F(AssetsTest, LayerPixelsSplitInkFromAlphaAndMultiplyTheMask) {
  put_tile("art", "0_0", tile_of(std::string("\x0a\x14\x1e\x28\xc8", 5)));  // alpha 200
  put_tile("m", "0_0", tile_of("\x64"));                                   // mask 100
  designer::DesignerDocAssets assets(files, "", root());
  const auto layer = designer::parse_print_json(R"({"layer":"art","mask":"m","pixels":[3,2]})");
  const auto px = designer::designer_layer_pixels(assets, layer, "layers[2]");
  EXPECT_EQ(px.cmyk, (std::vector<uint8_t>{10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30,
                                           40, 10, 20, 30, 40}));
  EXPECT_EQ(px.alpha, std::vector<uint8_t>(6, 78));
  const auto unmasked =
      designer::designer_layer_pixels(assets, designer::parse_print_json(R"({"layer":"art","mask":"","pixels":[1,1]})"), "x");
  EXPECT_EQ(unmasked.alpha, std::vector<uint8_t>{200});
  try {
    designer::designer_layer_pixels(assets, designer::parse_print_json(R"({"layer":"art","mask":"nomask","pixels":[1,1]})"),
                                    "plate_layers[0]");
    ADD_FAILURE();
  } catch (const designer::DesignerPrintError& e) {
    EXPECT_STREQ(e.what(), "plate_layers[0].layer: no such pixels in the document");
  }
  struct Case {
    int alpha, mask, product;
  } products[] = {{255, 255, 255}, {255, 128, 128}, {128, 128, 64}, {1, 127, 0}, {1, 128, 1},
                  {200, 100, 78},  {254, 254, 253}, {77, 0, 0}};
  for (const auto& c : products)
    EXPECT_EQ(designer::designer_mask_product(uint8_t(c.alpha), uint8_t(c.mask)), c.product) << c.alpha << " " << c.mask;
}

}  // namespace
}  // namespace tollmark::test
