// The preview JPEG calls the image library's JPEG saver by name: its bytes must stay those of the
// saver found by file suffix, since cached previews and their ETags are compared byte for byte.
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
  for (int channels : {1, 3}) {
    Image image(37, 23, channels);
    for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint8_t>((i * 37) % 251);
    for (int quality : {75, 85, 95}) {
      SCOPED_TRACE(testing::Message() << channels << " channels, Q " << quality);
      const std::string ours = encode_jpeg(image, quality);
      EXPECT_EQ(ours, by_suffix(image, quality));
      ASSERT_GT(ours.size(), 2u);
      EXPECT_EQ(ours.substr(0, 2), "\xFF\xD8");
    }
  }
}

}  // namespace
}  // namespace tollmark::preview
