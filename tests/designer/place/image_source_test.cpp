// Opening placed images: the reduced decode of a large JPEG, EXIF orientation, modes brought to
// the stream modes, and rows asked for beyond the image.
#include <gtest/gtest.h>

#include <vips/vips8>

#include "designer/place/image_source.hpp"
#include "designer/place/place_error.hpp"
#include "support/temp_dir.hpp"
#include "util/image_library.hpp"

namespace tollmark::test {
namespace {

namespace fs = std::filesystem;

// Writes images into a temporary folder with libvips, opens them as PlaceSource and checks the
// size, mode and rows it reports. The folder belongs to the fixture, so saved files last as long
// as the test that reads them. SetUp starts the image library first because the tests build their
// images with libvips too. A refused or damaged image shows as PlaceError with a code, a path
// without a file as filesystem_error.
class ImageSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { util::start_image_library(); }
  fs::path save(vips::VImage im, const std::string& name) {
    const fs::path p = dir_.path() / name;
    im.write_to_file(p.c_str());
    return p;
  }
  TempDir dir_;
};

// An 80-megapixel JPEG, the heaviest decode of these tests, in a fixture of its own.
class LargeJpegTest : public ImageSourceTest {};

TEST_F(LargeJpegTest, ALargeJpegIsDecodedReducedOnlyWhenTheWantedSizeAllows) {
  const fs::path jpeg = save(vips::VImage::black(10000, 8000, vips::VImage::option()->set("bands", 3)), "big.jpg");
  // An eighth of 10000x8000 is 1250x1000, which still covers the wanted 1200x900, so the reduced
  // decode is enough.
  designer::PlaceSource reduced(*platform::local_file_system(), jpeg, std::make_pair(int64_t{1200}, int64_t{900}));
  EXPECT_EQ(reduced.width(), 1250);
  EXPECT_EQ(reduced.height(), 1000);
  EXPECT_EQ(reduced.mode(), "RGB");
  // Half the JPEG is 5000x4000, too small for 6000x5000, and without a wanted size no reduction
  // may be assumed. Both need the full 80 megapixels, which are refused.
  for (auto want : {std::optional<std::pair<int64_t, int64_t>>(std::make_pair(int64_t{6000}, int64_t{5000})),
                    std::optional<std::pair<int64_t, int64_t>>()}) {
    try {
      designer::PlaceSource whole(*platform::local_file_system(), jpeg, want);
      ADD_FAILURE() << "decoded whole";
    } catch (const designer::PlaceError& e) {
      EXPECT_EQ(e.code(), "too_large");
    }
  }
}

TEST_F(ImageSourceTest, OrientationModesAndRows) {
  vips::VImage turned = vips::VImage::black(40, 30, vips::VImage::option()->set("bands", 3));
  turned.set(VIPS_META_ORIENTATION, 6);
  designer::PlaceSource upright(*platform::local_file_system(), save(turned, "turned.jpg"));
  EXPECT_EQ(upright.width(), 30);
  EXPECT_EQ(upright.height(), 40);

  // 16-bit grey: each value divided by 256.
  std::vector<uint16_t> grey = {65535, 511, 255, 0};
  // libvips does not copy this memory, so grey has to outlive the save that reads it.
  vips::VImage sixteen = vips::VImage::new_from_memory(grey.data(), grey.size() * 2, 4, 1, 1, VIPS_FORMAT_USHORT)
                             .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16));
  designer::PlaceSource deep(*platform::local_file_system(), save(sixteen, "deep.png"));
  EXPECT_EQ(deep.mode(), "L");
  // The division drops the remainder: 511 / 256 gives 1 and 255 / 256 gives 0, where rounding
  // would give 2 and 1.
  EXPECT_EQ(deep.rows(0, 1).px, (std::vector<uint8_t>{255, 1, 0, 0}));

  designer::PlaceSource plain(*platform::local_file_system(), save(vips::VImage::black(5, 200), "plain.png"));
  // The range is cut to the 200 rows there are: -10..100 becomes 0..100, and 190..250 becomes
  // 190..200.
  EXPECT_EQ(plain.rows(-10, 100).height, 100);
  EXPECT_EQ(plain.rows(190, 250).height, 10);
  EXPECT_TRUE(plain.icc().empty());

  std::string header_only = "\x89PNG\r\n\x1a\n" + std::string(40, '\x01');
  const fs::path broken = dir_.path() / "broken.png";
  FILE* f = fopen(broken.c_str(), "wb");
  fwrite(header_only.data(), 1, header_only.size(), f);
  fclose(f);
  try {
    designer::PlaceSource bad(*platform::local_file_system(), broken);
    ADD_FAILURE() << "opened";
  } catch (const designer::PlaceError& e) {
    EXPECT_EQ(e.code(), "unreadable");
  }
  EXPECT_THROW(designer::PlaceSource(*platform::local_file_system(), dir_.path() / "missing.png"), fs::filesystem_error);
}

}  // namespace
}  // namespace tollmark::test
