// Preview JPEGs are written by the JPEG library directly: their bytes must stay those of the image
// library's saver found by file suffix, since cached previews and their ETags are compared byte for
// byte.
#include <gtest/gtest.h>

#include <vips/vips8>

#include "preview/render/image_codec.hpp"

namespace tollmark::preview {
namespace {

std::string by_suffix(const Image& image, int quality) {
  auto v = vips::VImage::new_from_memory(const_cast<uint8_t*>(image.pixels.data()), image.pixels.size(), image.width,
                                         image.height, image.channels, VIPS_FORMAT_UCHAR);
  void* buf = nullptr;
  size_t len = 0;
  v.write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("Q", quality)->set("strip", true));
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

TEST(PreviewJpeg, BytesEqualTheSaverFoundBySuffix) {
  struct Size {
    int w, h;
  };
  for (int channels : {1, 3})
    for (auto [w, h] : {Size{37, 23}, Size{1, 1}, Size{386, 500}, Size{500, 9}}) {
    Image image(w, h, channels);
    // Noise over a white page with a grey block: flat areas, edges and busy ones.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * channels; ++x)
        image.row(y)[x] = static_cast<uint8_t>(x / channels > w / 2 ? ((x * 37 + y * 101) % 251)
                                               : y > h / 3 ? 128 : 255);
    for (int quality : {75, 85, 89, 90, 95}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << ", " << channels << " channels, Q " << quality);
      const std::string ours = encode_jpeg(image, quality);
      EXPECT_EQ(ours, by_suffix(image, quality));
      ASSERT_GT(ours.size(), 2u);
      EXPECT_EQ(ours.substr(0, 2), "\xFF\xD8");
    }
  }
  // Other band counts still go through the image library.
  EXPECT_EQ(encode_jpeg(Image(5, 4, 2, 90), 85), by_suffix(Image(5, 4, 2, 90), 85));
}

}  // namespace
}  // namespace tollmark::preview
